#pragma once
// How the process's allocator keeps memory. A burst of heavy work frees
// most of what it took, but glibc's allocator keeps freed pages in its
// arenas (one per thread that allocated, up to eight per processor), so
// resident memory stays near the burst's peak. A few arenas, shared by all
// threads, keep what one burst frees for the next; handing their free pages
// back once heavy work is done brings resident memory back near the idle
// figure.

#include <cstddef>

namespace sorvani::async {

// The arenas the studio allows itself: work on many threads shares a few.
inline constexpr int kAllocatorArenas = 4;
// Blocks up to this size (request bodies, program texts and what a check
// builds of them) come from the arenas, reused from one job to the next:
// mapping each on its own and unmapping it when freed cost a quarter more
// processor time per check. Larger ones are mapped on their own.
inline constexpr std::size_t kLargestArenaBlock = 32u << 20;

// Tells the allocator the above, leaving what the environment already sets
// (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_); called by main before other
// threads start.
void tune_allocator();

// Hands the allocator's free pages back to the system.
void give_back_free_memory();

}  // namespace sorvani::async
