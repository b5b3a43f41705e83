#pragma once
// The file table the build generates from web/dist (see CMakeLists.txt).
// Only this folder includes it.

#include <span>

#include "server/web/web_ui.h"

namespace sorvani::server::detail {

// Sorted by path in ascending byte order.
std::span<const EmbeddedFile> generated_web_table();

}  // namespace sorvani::server::detail
