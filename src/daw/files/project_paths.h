#pragma once
// Turning names from a request into files of the open project. Every path
// is checked against the project folder after links are resolved, so a link
// inside the project cannot lead a route outside it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvani::files {

// A project text file named by the browser (keltra and dornet programs,
// plans, notes, JSON, TOML, plain text), or none when the path is refused.
std::optional<std::filesystem::path> project_text_file(const std::filesystem::path& project,
                                                       std::string_view relative);

// `relative` ("bounces/r3/master.wav", names already checked) inside the
// project, or none when it leads outside through a link.
std::optional<std::filesystem::path> confined_project_path(const std::filesystem::path& project,
                                                           std::string_view relative);

}  // namespace sorvani::files
