#pragma once
// The arrangement's studio state: one arrangement runs at a time in the
// whole studio. Whoever starts one claims the flag by exchange and starts
// nothing when it was set already; the job clears it when it has ended.

#include <atomic>

#include "daw/arrange/arrange_fwd.h"

namespace sorvani::arrange {

struct ArrangeState {
  std::atomic<bool> arranging{false};
};

}  // namespace sorvani::arrange
