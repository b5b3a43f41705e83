/*
 * Turns a client's path into a file under the root in two stages: the text is split and checked
 * name by name, then the names are rejoined with "/" and fs::confine has the last word.
 */
#include "server/kernel/program_paths.h"

#include <string>
#include <vector>

#include "base/fs/fs.h"

namespace sorvani::kernel {

std::optional<std::filesystem::path> resolve_program_path(const std::filesystem::path& root,
                                                          std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return std::nullopt;
  std::vector<std::string_view> names;
  std::size_t start = 0;
  // Runs one step past the end so that the last name is closed like the others: "keltra//a" gives
  // "keltra", an empty name that is skipped, and "a".
  for (std::size_t at = 0; at <= relative.size(); ++at) {
    if (at < relative.size() && relative[at] != '/' && relative[at] != '\\') continue;
    const std::string_view name = relative.substr(start, at - start);
    start = at + 1;
    if (name.empty()) continue;
    // A "." leading the path is refused; inside it, it names nothing.
    if (name == ".") {
      if (names.empty() && relative.starts_with('.')) return std::nullopt;
      continue;
    }
    if (name == ".." || name.starts_with('.')) return std::nullopt;
    names.push_back(name);
  }
  // A bare "keltra" or "keltra/" has one name, so neither program folder itself resolves.
  if (names.size() < 2 || (names[0] != "keltra" && names[0] != "dornet")) return std::nullopt;
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  // Lexically sound; the canonical check keeps links from leading out.
  auto confined = fs::confine(root, joined);
  if (!confined) return std::nullopt;
  return std::move(confined).value();
}

}  // namespace sorvani::kernel
