#pragma once
// The pad's state by name only: what the module list and the routes hold.

namespace sorvani::pad {
struct PadState;
}
