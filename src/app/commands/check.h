#pragma once
// `sorvani check FILE`: checks one keltra or dornet program without running
// it and prints every finding; the language follows the file's extension.

#include <cstdio>
#include <filesystem>

#include "base/error/error.h"

namespace sorvani::app {

// Prints the findings to `out` and answers whether the program is accepted;
// fails only when the file cannot be read as UTF-8 text, is not a regular
// file or is larger than a program may be (with the file system's own
// message, nothing printed).
Result<bool> run_check_command(const std::filesystem::path& file, double backend_resolution,
                               std::FILE* out = stdout);

}  // namespace sorvani::app
