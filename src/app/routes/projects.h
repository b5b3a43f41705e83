#pragma once
// The projects the studio knows: sub-folders of the projects folder that
// hold a session.json file.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvani::app {

// Names of the entries of `projects_dir` whose "<entry>/session.json",
// links followed, is a regular file, in ascending byte order. Entries that
// cannot be read or whose names are not valid UTF-8 are skipped; a folder
// that cannot be listed gives an empty list. Never fails.
std::vector<std::string> list_projects(const std::filesystem::path& projects_dir);

}  // namespace sorvani::app
