#pragma once
// The JSON view of a live session that GET /api/app/live answers (and
// hosting, revoking, play, stop and join with it): role, set, friends, the
// record's last entries, the clock and the numbers the browser plays the
// set by. Keys in byte order; digests and tokens never appear.

#include <cstddef>
#include <cstdint>

#include "base/json/value.h"
#include "lunvik/live_session/live_session.h"

namespace sorvani::live_session {

// Entries the view carries at most: the record's newest ones.
inline constexpr std::size_t kStatusEntries = 60;
// A proposal acts at least this many bars after the set's present.
inline constexpr double kLookaheadBars = 2.0;

// The view at the wall clock's current reading.
json::Value live_status_view(const LiveSession& session);

// The same with the two clock readings given (master_now is computed from
// the first), for tests that need a fixed present.
json::Value live_status_view_at(const LiveSession& session, std::int64_t first_reading_ms,
                                std::int64_t second_reading_ms);

// {"role": null}: the reply when no live set runs.
json::Value no_live_session_view();

}  // namespace sorvani::live_session
