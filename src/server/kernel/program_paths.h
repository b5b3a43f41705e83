#pragma once
// Where the kernel keeps the studio's programs: the folders "keltra" and
// "dornet" under its root, and the rule by which a path a client gives
// names a file there.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvani::kernel {

// The refusal of a path resolve_program_path does not accept.
inline constexpr std::string_view kOutsideWorkspace = "path outside the workspace";

// The file under `root` that `relative` names, or none when it is not
// acceptable: "/" and "\" both separate components (repeats count as one,
// "." inside the path is dropped); a leading "/" or ".", ".." and a name
// beginning with "." are refused; the first of at least two components must
// be "keltra" or "dornet". A path that reaches out of the root through a
// symbolic link is refused as well.
std::optional<std::filesystem::path> resolve_program_path(const std::filesystem::path& root,
                                                          std::string_view relative);

}  // namespace sorvani::kernel
