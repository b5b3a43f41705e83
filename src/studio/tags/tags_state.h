#pragma once
// The tag graph's studio state. A deposit, or a resolution that learned
// words, asks for a rebuild by setting `refresh_scheduled`; whoever swaps it
// from false to true starts the delayed refresh, so a burst of deposits
// costs one rebuild. The flag is changed only by exchange.

#include <atomic>

#include "studio/tags/build.h"
#include "studio/tags/tags_fwd.h"

namespace sorvani::tags {

struct TagsState {
  std::atomic<bool> refresh_scheduled{false};
  // Where builds look for ruvo (the studio's PATH, HOME and own folder, as
  // they were at start-up) and how long they give it. Read by each build
  // as it starts; a test replaces it before the first build.
  BuildOptions build = build_options_from_process();
};

}  // namespace sorvani::tags
