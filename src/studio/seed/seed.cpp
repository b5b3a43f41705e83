#include "studio/seed/seed.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs/fs.h"
#include "base/fs/program_files.h"
#include "studio/seed/examples.h"

namespace sorvani::seed {
namespace {

using fs::write_new_file;

bool exists_at_all(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The text after the last "." of a file name, unless that "." opens it.
std::string_view extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// True when a dornet or keltra program lies anywhere below `folder`. Hidden
// entries are skipped with everything below them, links are not followed,
// and what cannot be read counts as empty.
bool holds_program(const Path& folder) {
  Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(folder);
  if (!entries) return false;
  for (const fs::FolderEntry& entry : *entries) {
    if (entry.name.empty() || entry.name.front() == '.') continue;
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (holds_program(entry.path)) return true;
    } else if (!S_ISLNK(info.st_mode)) {
      std::string_view extension = extension_of(entry.name);
      if (extension == "drn" || extension == "klx") return true;
    }
  }
  return false;
}

bool has_track(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Result<std::string> seed_first_project(const Path& projects) {
  const Path project = projects / kFirstProjectName;
  for (const char* folder : {"keltra", "dornet", "bounces"}) {
    if (Status made = fs::create_folders(project / folder); !made) return std::move(made).error();
  }
  if (Status written = write_new_file(project / "session.json", kUntitledSessionJson); !written) {
    return std::move(written).error();
  }
  return std::string(kFirstProjectName);
}

std::vector<Path> seed_example_programs(const Path& workspace) {
  const Path dornet = workspace / "dornet";
  const Path keltra = workspace / "keltra";
  auto one_writer = fs::lock_program_files();
  if (holds_program(dornet) || holds_program(keltra)) return {};
  std::vector<Path> written;
  // A failure of one file is not reported; the other is still tried.
  for (const auto& [path, text] :
       {std::pair{dornet / "recall.drn", kRecallDrn}, std::pair{keltra / "reese.klx", kReeseKlx}}) {
    if (write_new_file(path, text)) written.push_back(path);
  }
  return written;
}

std::vector<Path> seed_workspace_programs(const Path& workspace) {
  for (const char* name : {"dornet", "keltra"}) {
    (void)fs::create_folders(workspace / name);
  }
  return seed_example_programs(workspace);
}

std::string_view example_plan_for(const std::vector<std::string>& track_ids) {
  bool example_song =
      has_track(track_ids, kExampleSongTrackA) && has_track(track_ids, kExampleSongTrackB);
  return example_song ? kLongPlan : kShortPlan;
}

std::vector<Path> seed_example_plan(const Path& project,
                                    const std::vector<std::string>& track_ids) {
  const Path plans = project / "plans";
  // An existing plans folder, even an empty one, means the producer has had
  // the example already.
  if (exists_at_all(plans)) return {};
  (void)fs::create_folders(plans);
  const Path plan = plans / "example.plan";
  if (!write_new_file(plan, example_plan_for(track_ids))) return {};
  return {plan};
}

}  // namespace sorvani::seed
