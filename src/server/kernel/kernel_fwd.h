#pragma once
// The kernel's state by name only, for headers that hold or pass it.

namespace sorvani::kernel {
struct KernelState;
}
