#pragma once
// Choosing and opening the project a studio run starts with.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/state/app_state.h"
#include "base/error/error.h"

namespace sorvani::app {

// The project in `dir`, named after the folder, with its session read and
// validated as the open route does it. Failures: "<full path>: <system
// error>" when session.json cannot be read, "session.json: <problem>" when
// it is not a session or not one the studio may take. Nothing is written.
Result<project::Project> load_project(const std::filesystem::path& dir);

// The remembered name (white space around it ignored) when it is one of
// `listed` exactly, else the first listed name, else "".
std::string choose_project_name(std::string_view remembered,
                                const std::vector<std::string>& listed);

// Lists the projects, seeds "untitled" when there are none (a failure is
// one line on standard error), and picks the project to open from
// `.sorvani/last_project`, which is never written here.
std::string find_project_to_open(const std::filesystem::path& home);

}  // namespace sorvani::app
