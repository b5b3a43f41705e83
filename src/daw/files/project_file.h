#pragma once
// The one gate between a path sent by the browser and a text file of the
// open project.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvani::files {

// The full path of `relative` inside `project`, or nothing when the path is
// refused: it must consist of plain names ("/" and "\" both separate, empty
// and inner "." parts are dropped) with no root, drive prefix, leading ".",
// "..", hidden name (starting with ".") or NUL byte, and its last name must
// end in an editable kind (klx, drn, plan, md, json, toml, txt; any ASCII
// case). The file system is not consulted.
std::optional<std::filesystem::path> resolve_project_file(const std::filesystem::path& project,
                                                          std::string_view relative);

// True when `extension` (without the dot) names an editable kind.
bool is_editable_kind(std::string_view extension);

}  // namespace sorvani::files
