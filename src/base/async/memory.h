#pragma once
// How the process's allocator keeps memory. A burst of heavy work frees
// most of what it took, but glibc's allocator keeps freed pages in its
// arenas (one per thread that allocated, up to eight per processor), and
// once a large block has been freed it serves blocks of that size from the
// arenas too, so resident memory stays near the burst's peak. A few arenas,
// large blocks always mapped on their own (given back when freed), and free
// pages handed back after heavy work keep it near the idle figure.

#include <cstddef>

namespace sorvani::async {

// The arenas the studio allows itself: work on many threads shares a few.
inline constexpr int kAllocatorArenas = 4;
// Blocks from this size on (request bodies, program texts, audio buffers)
// are mapped on their own and unmapped when freed.
inline constexpr std::size_t kOwnMappingBytes = 512 * 1024;

// Tells the allocator the above, leaving what the environment already sets
// (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_); called by main before other
// threads start.
void tune_allocator();

// Hands the allocator's free pages back to the system.
void give_back_free_memory();

}  // namespace sorvani::async
