#include "daw/import/service.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fs/fs.h"
#include "daw/project/folders.h"
#include "daw/project/service.h"
#include "daw/project/session_file.h"
#include "daw/project/validate.h"
#include "daw/render/reference.h"
#include "records/session.h"
#include "studio/seed/seed.h"

namespace sorvani::import {
namespace {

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

  const fs::Path projects = job.project_dir.parent_path();
  if (Status parent = fs::create_folders(projects); !parent) {
    return fs::save_failure({}, projects, std::move(parent).error(), fs::FileUse::write);
  }
  if (Status made = fs::make_folder(job.project_dir); !made) {
    if (made.error().message == fs::os_error_text(EEXIST)) {
      ImportOutcome taken;
      taken.name_taken = true;
      return taken;
    }
    return fs::save_failure(projects, job.project_dir, std::move(made).error(), fs::FileUse::write);
  }
  judge_reference(job.project_dir, *import.session, import.report);
  if (Status made = project::init_project_folders(job.project_dir, *import.session); !made) {
    // The folder is this import's own, made just now: it goes, so that the
    // name stays free for the import that follows the producer's remedy.
    (void)fs::remove_tree(job.project_dir);
    return std::move(made).error();
  }
  // The example plan every project starts with, there before the browsers
  // are told of the project and read its files.
  (void)seed::seed_example_plan(job.project_dir, import.session->tracks);
  project::remember_open_project(job.last_project_file, job.slug);

  ImportOutcome outcome;
  outcome.project = project::Project{project::project_name(job.project_dir), job.project_dir,
                                     std::move(import.session)};
  outcome.report = std::move(import.report);
  return outcome;
}

}  // namespace sorvani::import
