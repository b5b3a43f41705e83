#include "base/async/memory.h"

#include <malloc.h>

#include <cstdlib>

namespace sorvani::async {

void limit_allocator_arenas(int arenas) {
  // A count the environment gives the allocator itself is kept.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  mallopt(M_ARENA_MAX, arenas);
}

void give_back_free_memory() { malloc_trim(0); }

}  // namespace sorvani::async
