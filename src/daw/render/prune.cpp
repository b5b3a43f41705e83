/*
 * Cleans a project's bounces folder in two separate passes that share the same tests for a
 * revision folder and a WAV name. One removes what unfinished renders left behind and reports each
 * path it removed. The other ranks the revisions by number and deletes audio according to how many
 * newer ones exist. Both skip a folder they cannot list and carry on with the rest.
 */
#include "daw/render/prune.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs/fs.h"
#include "daw/project/folders.h"

namespace sorvani::render {
namespace {

constexpr std::size_t kKeepAll = 2;     // newest revisions with every bounce
constexpr std::size_t kKeepMaster = 8;  // newest revisions with master.wav

// symlink_status does not follow links, so a link to a folder fails this test, as does a path
// whose status cannot be read.
bool is_real_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

// The text after the last "." of a name; none for a name whose only dot
// opens it.
bool has_wav_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "wav") == 0;
}

// A file a render writes into its revision folder.
bool is_render_output(const std::string& name) {
  if (name == "master.wav" || name == "frames.json" || name == "session.json") return true;
  return (name.starts_with("bus-") || name.starts_with("track-")) && has_wav_extension(name);
}

// Only a definite "not found" counts as no report: when the status cannot be read, the folder
// passes for finished and its renders stay.
bool holds_report(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::symlink_status(folder / "render.json", error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

std::vector<std::filesystem::path> sweep_unfinished_renders(const std::filesystem::path& project_dir) {
  std::vector<std::filesystem::path> removed;
  auto listing = fs::list_own_folder(project::bounces_dir(project_dir));
  if (!listing) return removed;
  for (const fs::FolderEntry& entry : *listing) {
    if (!project::revision_number(entry.name) || !is_real_folder(entry.path)) continue;
    // Runs before the report check, so finished revisions lose their stale temporaries too.
    for (std::filesystem::path& path : fs::sweep_stale_temporaries(entry.path)) removed.push_back(std::move(path));
    if (holds_report(entry.path)) continue;
    auto files = fs::list_own_folder(entry.path);
    if (!files) continue;
    for (const fs::FolderEntry& file : *files) {
      if (is_render_output(file.name) && fs::remove_file(file.path)) removed.push_back(file.path);
    }
    // Removes the folder only when nothing else is in it.
    if (fs::remove_file(entry.path)) removed.push_back(entry.path);
  }
  return removed;
}

void prune_bounces(const std::filesystem::path& project_dir) {
  auto listing = fs::list_own_folder(project::bounces_dir(project_dir));
  if (!listing) return;
  std::vector<std::pair<std::uint64_t, fs::FolderEntry>> revisions;
  for (fs::FolderEntry& entry : *listing) {
    auto number = project::revision_number(entry.name);
    if (number && is_real_folder(entry.path)) revisions.emplace_back(*number, std::move(entry));
  }
  // Oldest first; equal numbers fall back to the name, so the ranking does not hang on the
  // listing's order.
  std::stable_sort(revisions.begin(), revisions.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    // With ten revisions, indexes 9 and 8 have 0 and 1 newer and keep everything, 7 down to 2 keep
    // master.wav, and 1 and 0 lose it.
    const std::size_t newer = revisions.size() - 1 - i;
    if (newer < kKeepAll) continue;
    auto files = fs::list_own_folder(revisions[i].second.path);
    if (!files) continue;
    for (const fs::FolderEntry& file : *files) {
      // Goes by extension alone, so a WAV under any other name is deleted as well.
      if (!has_wav_extension(file.name)) continue;
      if (file.name == "master.wav" && newer < kKeepMaster) continue;
      (void)fs::remove_file(file.path);
    }
  }
}

}  // namespace sorvani::render
