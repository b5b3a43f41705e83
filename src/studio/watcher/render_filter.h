#pragma once
// Which paths in a render folder are renders: those whose name ends in an
// audio extension.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvani::watcher {

// The extensions of renders, lower case.
inline constexpr std::string_view kRenderExtensions[] = {"wav", "aif", "aiff",
                                                         "mp3", "ogg", "flac"};

// The text after the last "." of the path's last name, unless that "." opens
// the name. Nothing when the path ends in no name ("/", "..", ".") or the
// name has no such dot; empty for a name ending in ".".
std::optional<std::string_view> name_extension(const std::filesystem::path& path);

// True when the path's extension, valid UTF-8 with A-Z made a-z, is one of
// kRenderExtensions. Only the name is looked at, never the file itself.
bool is_render_path(const std::filesystem::path& path);

}  // namespace sorvani::watcher
