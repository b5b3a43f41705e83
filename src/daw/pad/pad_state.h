#pragma once
// The pad's state in the running studio: one print or undo at a time per
// studio, so the history's lines follow the order in which the session
// took the prints.

#include "base/async/rw_lock.h"

namespace sorvani::pad {

struct PadState {
  // Held for writing by every route that prints into or undoes a track.
  async::RwLock<bool> prints{false};
};

}  // namespace sorvani::pad
