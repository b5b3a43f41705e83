#pragma once
// How the process's allocator keeps memory. A burst of heavy work frees
// most of what it took, but the allocator keeps freed pages in its arenas
// (one per thread that allocated, up to eight per processor), so resident
// memory stays near the burst's peak. Bounding the arenas and handing free
// pages back after heavy work keeps it near the idle figure.

#include <cstddef>

namespace sorvani::async {

// The arenas the studio allows itself: work on many threads shares a few.
inline constexpr int kAllocatorArenas = 4;

// Bounds the allocator's arenas, unless the environment's MALLOC_ARENA_MAX
// already does; called by main before other threads start.
void limit_allocator_arenas(int arenas = kAllocatorArenas);

// Hands the allocator's free pages back to the system.
void give_back_free_memory();

}  // namespace sorvani::async
