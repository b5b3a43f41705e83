#include "app/modules/leftovers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs/fresh_folder.h"
#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "base/log/log.h"
#include "daw/examples/service.h"
#include "daw/pad/pad_state.h"
#include "daw/pad/print_sweep.h"
#include "daw/project/folders.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "daw/render/prune.h"
#include "daw/render/render_state.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_leftovers.h"
#include "lunvik/set_render/bounce.h"
#include "studio/home/home.h"

namespace sorvani::modules {
namespace {

using Path = std::filesystem::path;

void add(std::vector<Path>& into, std::vector<Path> more) {
  for (Path& path : more) into.push_back(std::move(path));
}

void log_swept(const Path& where, const std::vector<Path>& removed) {
  const std::string line = fs::swept_line(where, removed);
  if (!line.empty()) log::get("sorvani_daemon::files")->info("{}", line);
}

// The folders of a project the studio writes documents into by a
// temporary file and a rename; those that are the studio's alone are swept
// only as real folders beneath the project, never through a link.
constexpr std::string_view kProjectFolders[] = {"", ".sorvani/tags", "keltra", "keltra/takes", "dornet", "plans"};
constexpr std::string_view kOwnedProjectFolders[] = {".cache", ".cache/peaks"};

// The audition folders an older studio wrote as "match-<slug>.new-XXXXXX"
// beside their target; no studio writes them so any more.
std::vector<Path> sweep_old_audition_folders(const Path& plans) {
  std::vector<Path> removed;
  auto entries = fs::list_own_folder(plans);
  if (!entries) return removed;
  for (const fs::FolderEntry& entry : *entries) {
    const std::size_t mark = entry.name.rfind(".new-");
    if (!entry.name.starts_with("match-") || mark == std::string::npos ||
        entry.name.size() != mark + 5 + 6 || !fs::is_folder(entry.path)) {
      continue;
    }
    if (fs::remove_tree(entry.path)) removed.push_back(entry.path);
  }
  return removed;
}

struct ProjectSweep {
  Path dir;
  const Session& session;
  bool bounces = false;  // no render runs
  bool prints = false;   // no print runs
};

std::vector<Path> sweep_project(const ProjectSweep& sweep) {
  std::vector<Path> removed;
  for (std::string_view folder : kProjectFolders) {
    add(removed, fs::sweep_stale_temporaries(folder.empty() ? sweep.dir : sweep.dir / folder));
  }
  for (std::string_view folder : kOwnedProjectFolders) {
    if (auto owned = fs::own_folder(sweep.dir, folder, fs::WhenMissing::skip)) {
      add(removed, fs::sweep_stale_temporaries(*owned));
    }
  }
  if (auto plans = fs::own_folder(project::bounces_dir(sweep.dir), "plans", fs::WhenMissing::skip)) {
    add(removed, fs::sweep_abandoned_fresh_folders(*plans));
    add(removed, sweep_old_audition_folders(*plans));
  }
  add(removed, examples::sweep_interrupted_uploads(sweep.dir));
  if (sweep.bounces) add(removed, render::sweep_unfinished_renders(sweep.dir));
  if (sweep.prints) {
    add(removed, pad::sweep_interrupted_prints(sweep.dir));
    add(removed, pad::sweep_unnamed_prints(sweep.dir, sweep.session));
  }
  return removed;
}

// A folder's entries in byte order; none when it cannot be listed.
std::vector<fs::FolderEntry> sorted_entries(const Path& folder) {
  auto listed = fs::list_own_folder(folder);
  if (!listed) return {};
  std::sort(listed->begin(), listed->end(),
            [](const fs::FolderEntry& a, const fs::FolderEntry& b) { return a.name < b.name; });
  return std::move(listed).value();
}

// Projects whose session.json is there but does not read, and sets whose
// set.json does not: named in the log, left as they are.
void log_unreadable_documents(const Path& home) {
  for (const fs::FolderEntry& entry : sorted_entries(home::projects_dir(home))) {
    const Path file = project::session_file(entry.path);
    std::error_code missing;
    if (std::filesystem::symlink_status(file, missing).type() == std::filesystem::file_type::not_found) continue;
    if (Status loaded = project::check_session_reads(entry.path); !loaded) {
      log::get("sorvani_daemon::files")->warn("the project {} does not open ({}): {}; its files are kept as they are",
                                fs::display(entry.path.filename()), fs::display(file), loaded.error().one_line());
    }
  }
  for (const fs::FolderEntry& entry : sorted_entries(home::sets_dir(home))) {
    const Path file = live::set_json_path(entry.path);
    std::error_code missing;
    if (std::filesystem::symlink_status(file, missing).type() == std::filesystem::file_type::not_found) continue;
    if (Result<live::OpenSet> loaded = live::load_set_file(entry.path); !loaded) {
      log::get("sorvani_daemon::files")->warn("the set {} does not open ({}): {}; its files are kept as they are",
                                fs::display(entry.path.filename()), fs::display(file), loaded.error().one_line());
    }
  }
}

// Bounces of every set that a render killed between its two files left;
// no render runs at start-up.
std::vector<Path> sweep_unfinished_set_bounces(const Path& sets) {
  std::vector<Path> removed;
  for (const fs::FolderEntry& entry : sorted_entries(sets)) {
    if (fs::is_folder(entry.path)) add(removed, set_render::sweep_unfinished_bounces(entry.path));
  }
  return removed;
}

}  // namespace

void sweep_home_leftovers(const Path& home) {
  std::vector<Path> removed = fs::sweep_stale_temporaries(home);
  add(removed, fs::sweep_stale_temporaries(home::state_dir(home)));
  // A project an import was making when the studio was killed, in its
  // hidden folder beside the name it never took.
  add(removed, fs::sweep_abandoned_fresh_folders(home::projects_dir(home)));
  add(removed, live::sweep_all_set_leftovers(home::sets_dir(home)));
  add(removed, sweep_unfinished_set_bounces(home::sets_dir(home)));
  log_swept(home, removed);
  log_unreadable_documents(home);
}

void sweep_project_leftovers(const std::shared_ptr<server::AppState>& state, const project::Project& opened) {
  ProjectSweep sweep{opened.dir, *opened.session};
  // The render's slot and the pad's lock are held through the sweep, so
  // no render or print starts meanwhile; while one runs its files stay.
  std::shared_ptr<render::RenderState> renders = state->subsystems.find<render::RenderState>();
  sweep.bounces = renders && renders->try_begin();
  std::shared_ptr<pad::PadState> pads = state->subsystems.find<pad::PadState>();
  std::optional<async::WriteGuard<bool>> printing;
  if (pads) printing = pads->prints.try_write();
  sweep.prints = printing.has_value();
  log_swept(sweep.dir, sweep_project(sweep));
  if (sweep.bounces) renders->end();
}

}  // namespace sorvani::modules
