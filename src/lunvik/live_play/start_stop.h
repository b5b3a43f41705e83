#pragma once
// Starting and stopping a live set's clock. Neither keeps a clock of its
// own: each gives the one act the master appends to the record, and every
// studio works the clock out of its copy of the record. A start takes
// effect a fixed lead after the request, so that the guests hear of it in
// time; a stop takes effect at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/live_set.h"

namespace sorvani::live_play {

inline constexpr std::int64_t kPlayLeadMs = 3000;

inline constexpr std::string_view kOnlyMasterStarts = "only the master starts the set";
inline constexpr std::string_view kOnlyMasterStops = "only the master stops the set";

// The play act for a record at `now_ms`: from `bar` when given (kept as it
// is, fractions too), else from the whole bar where the clock stands (at
// least 1), starting kPlayLeadMs later. Refused while the set plays
// (conflict, "the set is playing") and for a bar below 1 (refused, "the set
// starts at bar 1").
Result<Act> play_act(const std::vector<Entry>& entries, std::optional<double> bar,
                     std::int64_t now_ms);

// The stop act at `now_ms`; refused while the set is stopped (conflict,
// "the set is not playing").
Result<Act> stop_act(const std::vector<Entry>& entries, std::int64_t now_ms);

}  // namespace sorvani::live_play
