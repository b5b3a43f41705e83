#pragma once
// Copies of the open session for work done outside its lock: a render,
// a measurement or an audition runs on a copy it owns, never on the session
// the store holds.

#include <span>
#include <string_view>

#include "records/insert.h"
#include "records/session_fwd.h"

namespace sorvani::project {

// A deep copy: it shares nothing with `session`.
Session clone_session(const Session& session);

// A copy of `session` with `inserts` appended, in order, to the end of one
// strip's chain: "track:<id>" names the first track of that id, "bus:<id>"
// the first bus of that id, and any other target (an empty one included)
// the master. A track or bus the session lacks leaves the copy unchanged;
// nothing else of the strip changes. Never fails.
Session session_for_target(const Session& session, std::string_view target,
                           std::span<const Insert> inserts);

}  // namespace sorvani::project
