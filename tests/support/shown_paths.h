#pragma once
// A text that names a test's temporary folder, with the folder's path
// written as a fixed name ("<home>"), so a case file can hold the text
// whole wherever the folder was made.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvani::testing {

inline std::string shown_with(std::string text, const std::filesystem::path& folder,
                              std::string_view name) {
  const std::string path = folder.string();
  if (path.empty()) return text;
  for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size())) {
    text.replace(at, path.size(), name);
  }
  return text;
}

}  // namespace sorvani::testing
