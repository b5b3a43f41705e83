#include "daw/import/service.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/fresh_folder.h"
#include "base/fs/fs.h"
#include "base/process/pause_point.h"
#include "daw/project/folders.h"
#include "daw/project/service.h"
#include "daw/project/session_file.h"
#include "daw/project/validate.h"
#include "daw/render/reference.h"
#include "records/session.h"
#include "studio/seed/seed.h"

namespace sorvani::import {
namespace {

// A failure inside the project being made, told of the project as the
// producer will know it: the hidden folder's name is the studio's own.
Error told_of_project(Error failure, const fs::FreshFolder& fresh, const std::string& slug) {
  const std::string hidden = fresh.path().filename().string();
  for (std::size_t at; (at = failure.message.find(hidden)) != std::string::npos;) {
    failure.message.replace(at, hidden.size(), slug);
  }
  return failure;
}

// The reference picked out is judged by the readers every later use of it
// goes through, as the reference route judges one (its header alone said
// it was a WAV file): one they refuse is left out with their words, never
// kept as a reference that reads as none. Its analysis lands in the new
// project's cache.
void judge_reference(const fs::Path& project_dir, Session& session, ImportReport& report) {
  if (!session.reference) return;
  auto read = render::read_reference_file(project_dir, session.reference->file, session.tempo);
  if (read) return;
  report.skipped.push_back({session.reference->file, "reference: " + read.error().message});
  session.reference.reset();
}

}  // namespace

Result<ImportOutcome> import_project(const ImportJob& job) {
  auto imported = import_stems(job.stem_folder, job.slug, job.tempo, job.exclude, job.reference);
  if (!imported) return std::move(imported).error();
  StemImport import = std::move(imported).value();
  // A request's tempo, or a stem's rate or length, must not leave a
  // session that later loads or renders refuse.
  if (Status valid = project::validate_session(*import.session); !valid) {
    return std::move(valid).error();
  }

  // The project is made whole in a hidden folder beside its name, which
  // it takes only at the end: a studio killed meanwhile leaves no half
  // project under the name, only a hidden folder the next start sweeps.
  const fs::Path projects = job.project_dir.parent_path();
  Result<fs::FreshFolder> fresh = fs::FreshFolder::begin(job.project_dir);
  if (!fresh) return fs::save_failure(projects, job.project_dir, std::move(fresh).error(), fs::FileUse::write);
  process::pause_point("import-folder-made");
  judge_reference(fresh->path(), *import.session, import.report);
  if (Status made = project::init_project_folders(fresh->path(), *import.session); !made) {
    return told_of_project(std::move(made).error(), *fresh, job.slug);
  }
  // The example plan every project starts with, there before the browsers
  // are told of the project and read its files.
  (void)seed::seed_example_plan(fresh->path(), import.session->tracks);
  process::pause_point("import-project-made");
  if (Status placed = fresh->take_free_name(); !placed) {
    if (placed.error().kind == ErrorKind::conflict) {
      ImportOutcome taken;
      taken.name_taken = true;
      return taken;
    }
    return fs::save_failure(projects, job.project_dir, std::move(placed).error(), fs::FileUse::write);
  }
  project::remember_open_project(job.last_project_file, job.slug);

  ImportOutcome outcome;
  outcome.project = project::Project{project::project_name(job.project_dir), job.project_dir,
                                     std::move(import.session)};
  outcome.report = std::move(import.report);
  return outcome;
}

}  // namespace sorvani::import
