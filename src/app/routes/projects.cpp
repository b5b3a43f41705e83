#include "app/routes/projects.h"

#include <algorithm>
#include <system_error>

#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::app {

std::vector<std::string> list_projects(const std::filesystem::path& projects_dir) {
  std::vector<std::string> names;
  auto entries = fs::list_folder(projects_dir);
  if (!entries.ok()) return names;
  for (auto& entry : entries.value()) {
    if (!text::is_valid_utf8(entry.name)) continue;
    std::error_code error;
    // Links are followed: a link to a project folder counts like the folder.
    if (!std::filesystem::is_regular_file(entry.path / "session.json", error)) {
      continue;
    }
    names.push_back(std::move(entry.name));
  }
  // std::string compares as unsigned bytes: "Beat" before "ambient".
  std::stable_sort(names.begin(), names.end());
  return names;
}

}  // namespace sorvani::app
