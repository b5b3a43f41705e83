#pragma once
// The FL link's kernel state, made by the module list: the link whose slot
// the act and status routes use. Under `serve` the start-up gives the link
// its listener fills; otherwise the slot stays empty.

#include <memory>

#include "integrations/fl_link/fl_link_fwd.h"
#include "integrations/fl_link/link.h"

namespace sorvani::fl_link {

struct FlLinkState {
  std::shared_ptr<FlLink> link = make_fl_link();
};

}  // namespace sorvani::fl_link
