#pragma once
// The project's use cases, each once (no Asio): the routes and the tests
// call them. Opening a project by name: only a folder the projects folder
// lists is taken, loaded and checked as every opener takes it, and
// remembered for the next start.

#include <filesystem>
#include <string_view>

#include "base/error/error.h"
#include "daw/project/session_store.h"

namespace sorvani::project {

// The project `name` of `projects_dir`, its session read and validated.
// not_found "no project <name>" for a name the folder does not list (so a
// name holding "/" or ".." never reaches the file system); refused with the
// loader's message for a session that does not read or is not one the
// studio takes. Blocks.
Result<Project> load_listed_project(const Path& projects_dir, std::string_view name);

// Writes `name` into `last_project_file` for the next start to open. A
// failure to remember is not the open's failure: it is passed over.
void remember_open_project(const Path& last_project_file, std::string_view name);

}  // namespace sorvani::project
