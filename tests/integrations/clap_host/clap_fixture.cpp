/*
 * Lays out plug-in folders on disk from short text lines, and makes paths in the resulting text
 * independent of where they were laid out. Each line is split at its colon and then at its commas,
 * and each entry becomes a fifo, a folder or a copy of a built bundle. A step that fails throws,
 * so a test never goes on with half a layout.
 */
#include "clap_fixture.h"

#include <sys/stat.h>

#include <stdexcept>

namespace sorvani::clap_host::testing {

std::filesystem::path built_bundle(std::string_view name) {
  // The hostile folder wins when both hold the name; a name in neither still gives a path, and the
  // copy then throws.
  const std::filesystem::path hostile = std::filesystem::path(SORVANI_TEST_CLAP_HOSTILE_DIR) / name;
  if (std::filesystem::exists(hostile)) return hostile;
  return std::filesystem::path(SORVANI_TEST_CLAP_DIR) / name;
}

namespace {

std::string clap_fixture_trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

void clap_fixture_place(const std::filesystem::path& folder, const std::string& entry) {
  // The prefixes are tested before " as ", so "folder x as y" makes one folder named "x as y".
  if (entry.starts_with("fifo ")) {
    if (::mkfifo((folder / entry.substr(5)).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    return;
  }
  if (entry.starts_with("folder ")) {
    std::filesystem::create_directories(folder / entry.substr(7));
    return;
  }
  std::string source = entry;
  std::filesystem::path target;
  if (const auto as = entry.find(" as "); as != std::string::npos) {
    source = entry.substr(0, as);
    target = folder / entry.substr(as + 4);
  } else {
    target = folder / entry;
    // "sub/sorvani-full.clap" keeps "sub" in the target, but the bundle is looked up by its file
    // name alone.
    source = std::filesystem::path(entry).filename().string();
  }
  std::filesystem::create_directories(target.parent_path());
  // Throws if the target already exists, so two entries cannot share a name.
  std::filesystem::copy_file(built_bundle(source), target);
}

}  // namespace

std::vector<std::filesystem::path> make_plugin_folders(const std::filesystem::path& root,
                                                       const std::vector<std::string>& lines) {
  std::vector<std::filesystem::path> folders;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const auto colon = line.find(':');
    const std::filesystem::path folder = root / clap_fixture_trim(line.substr(0, colon));
    folders.push_back(folder);
    // "a" is listed but not made, while "a:" makes an empty folder.
    if (colon == std::string::npos) continue;
    std::filesystem::create_directories(folder);
    std::string_view rest = std::string_view(line).substr(colon + 1);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string entry = clap_fixture_trim(rest.substr(0, comma));
      if (!entry.empty()) clap_fixture_place(folder, entry);
      // Needed before the step below: npos + 1 wraps to 0, and the last entry would repeat
      // forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return folders;
}

std::string with_root_named(std::string text, const std::filesystem::path& root) {
  const std::string needle = root.string();
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
    text.replace(at, needle.size(), "{root}");
  return text;
}

}  // namespace sorvani::clap_host::testing
