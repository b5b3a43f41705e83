#pragma once
// The set render's use case: the open set rendered (or a span of its bars)
// into the next numbered bounce of its folder, answered with the bounce's
// summary; the route runs it as the studio's job and the tests call it
// alike. It holds the open set's read lock from before it reads set.mix
// until the summary is written, so no change of the set lands mid-render.

#include <optional>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/live/live_fwd.h"

namespace sorvani::set_render {

// Fails with 409 "no set is open" when the slot is empty, else as
// write_set_bounce does. Blocks (the lock, the files, the whole render):
// run it on the blocking pool.
Result<json::Value> run_set_render(live::SetStore& store, std::optional<double> from_bar,
                                   std::optional<double> to_bar);

}  // namespace sorvani::set_render
