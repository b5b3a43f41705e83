#pragma once
// The file routes' state by name only: what the module list and the routes
// hold.

namespace sorvani::files {
struct FilesState;
}
