#include "daw/files/project_file.h"

#include <array>
#include <string>
#include <vector>

#include "base/text/text.h"

namespace sorvani::files {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after the last ".", unless that "." opens the name; nothing when
// the name has no such dot.
std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_editable_kind(std::string_view extension) {
  static constexpr std::array<std::string_view, 7> kKinds = {"klx",  "drn",  "plan", "md",
                                                             "json", "toml", "txt"};
  const std::string lower = text::ascii_lower(extension);
  for (std::string_view kind : kKinds) {
    if (lower == kind) return true;
  }
  return false;
}

std::optional<std::filesystem::path> resolve_project_file(const std::filesystem::path& project,
                                                          std::string_view relative) {
  if (relative.empty() || is_separator(relative.front())) return std::nullopt;  // root, share
  if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') {
    return std::nullopt;  // drive prefix
  }
  std::vector<std::string_view> names;
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view part = relative.substr(start, end - start);
    if (part == ".") {
      if (first) return std::nullopt;  // a leading "."
    } else if (!part.empty()) {
      // ".." and hidden names share the leading dot. A NUL would cut the
      // name short at the system call, so the kind checked below would not
      // be the kind of the file written.
      if (part.front() == '.' || part.find('\0') != std::string_view::npos) return std::nullopt;
      names.push_back(part);
    }
    first = false;
    start = end + 1;
  }
  if (names.empty()) return std::nullopt;
  auto extension = extension_of(names.back());
  if (!extension || !is_editable_kind(*extension)) return std::nullopt;
  std::filesystem::path result = project;
  for (std::string_view name : names) result /= std::string(name);
  return result;
}

}  // namespace sorvani::files
