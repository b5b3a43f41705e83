#pragma once
// The session one pass of a plan hears: a copy of the project's session with
// the pass's changes applied in order to every strip they target. The base
// session is never changed, so each pass starts from the same mix.

#include <cstdint>
#include <vector>

#include "lang/plan/plan.h"
#include "records/session.h"

namespace sorvani::plan {

// The end of a window written with only "from": the end of any song.
inline constexpr std::uint64_t kWindowOpenEnd = 4611686018427387903ULL;  // 2^62 - 1

// Seconds to a frame at `rate`, truncated; a negative or undefined product
// gives 0, one beyond the 64-bit range the largest frame.
std::uint64_t seconds_to_frame(double seconds, double rate);

// A bus or track the session lacks is passed over. Cannot fail.
Session plan_pass_session(const Session& base, const std::vector<PlanChange>& changes);

}  // namespace sorvani::plan
