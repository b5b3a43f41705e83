#pragma once
// The guest's estimate of its master's wall clock, from a few exchanges
// with the master's clock route. Each exchange gives the local wall clock
// when it was sent, the master's reading and the round trip; the one with
// the shortest round trip says most, and the master's reading is taken as
// made half-way through it.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/json/value.h"

namespace sorvani::live_play {

struct ClockSample {
  std::int64_t sent_ms = 0;    // local wall clock just before sending
  std::int64_t master_ms = 0;  // the master's wall clock, as it answered
  // Measured on the steady clock, so a wall clock stepped during the
  // exchange does not bend it.
  std::int64_t round_trip_ms = 0;
};

struct ClockEstimate {
  std::int64_t offset_ms = 0;  // master's wall clock minus ours
  std::int64_t rtt_ms = 0;     // round trip of the sample it came from
};

// The sample with the shortest round trip (the earliest of equals), its
// offset = master_ms - sent_ms - round_trip_ms / 2 (rounded toward zero).
// A negative round trip is no measurement and is passed over; none left:
// no estimate.
std::optional<ClockEstimate> best_clock_estimate(const std::vector<ClockSample>& samples);

// The master's reading in a clock reply: an object whose "ms" is an
// integer that fits 64 signed bits. Anything else is no reading.
std::optional<std::int64_t> master_clock_reading(const json::Value& body);

}  // namespace sorvani::live_play
