#pragma once
// The touchpad's state by name only: what the module list and the routes hold.

namespace sorvani::touchpad {
struct TouchpadState;
}
