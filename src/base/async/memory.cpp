/*
 * Applies two glibc malloc settings unless the environment sets them, and trims the heap on
 * request.
 */
#include "base/async/memory.h"

#include <malloc.h>

#include <cstdlib>

namespace sorvani::async {

void tune_allocator() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kAllocatorArenas);
  // An explicit threshold also switches off glibc's dynamic adjustment of it.
  if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestArenaBlock));
  }
}

void give_back_free_memory() { malloc_trim(0); }

}  // namespace sorvani::async
