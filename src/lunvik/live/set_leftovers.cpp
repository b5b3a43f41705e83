#include "lunvik/live/set_leftovers.h"

#include <sys/stat.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"

namespace sorvani::live {
namespace {

using Path = std::filesystem::path;

// The folders of a set the studio writes documents and caches into; the
// cache is the studio's alone, and swept only as a real folder beneath the
// set (never through a link under its name).
constexpr std::string_view kWrittenFolders[] = {"", "live", "tracks", "bounces"};
constexpr std::string_view kOwnedFolders[] = {".cache/audio"};

bool is_regular(const Path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void add(std::vector<Path>& into, std::vector<Path> more) {
  for (Path& path : more) into.push_back(std::move(path));
}

}  // namespace

std::vector<Path> sweep_set_leftovers(const Path& set_folder, bool with_downloads) {
  std::vector<Path> removed;
  for (std::string_view folder : kWrittenFolders) {
    add(removed, fs::sweep_stale_temporaries(folder.empty() ? set_folder : set_folder / folder));
  }
  for (std::string_view folder : kOwnedFolders) {
    if (auto owned = fs::own_folder(set_folder, folder, fs::WhenMissing::skip)) {
      add(removed, fs::sweep_stale_temporaries(*owned));
    }
  }
  if (!with_downloads) return removed;
  auto entries = fs::list_own_folder(set_folder / "tracks");
  if (!entries) return removed;
  for (const fs::FolderEntry& entry : *entries) {
    if (entry.name.ends_with(".part") && is_regular(entry.path) && fs::remove_file(entry.path)) {
      removed.push_back(entry.path);
    }
  }
  return removed;
}

std::vector<Path> sweep_all_set_leftovers(const Path& sets_folder) {
  std::vector<Path> removed = fs::sweep_stale_temporaries(sets_folder);
  auto entries = fs::list_own_folder(sets_folder);
  if (!entries) return removed;
  for (const fs::FolderEntry& entry : *entries) {
    if (fs::is_folder(entry.path)) add(removed, sweep_set_leftovers(entry.path, true));
  }
  return removed;
}

}  // namespace sorvani::live
