/*
 * Reduces a guest's clock exchanges to one offset: measure_master_clock passes each reply through
 * master_clock_reading, pairs the reading with its send time and round trip, then hands all
 * samples to best_clock_estimate.
 */
#include "lunvik/live_play/clock_estimate.h"

#include <limits>

namespace sorvani::live_play {

std::optional<ClockEstimate> best_clock_estimate(const std::vector<ClockSample>& samples) {
  const ClockSample* best = nullptr;
  for (const ClockSample& sample : samples) {
    if (sample.round_trip_ms < 0) continue;
    if (!best || sample.round_trip_ms < best->round_trip_ms) best = &sample;
  }
  if (!best) return std::nullopt;
  // Sent at 1000, answered with 1530, round trip 60: the reading is matched to local 1030, giving
  // offset 500.
  return ClockEstimate{best->master_ms - best->sent_ms - best->round_trip_ms / 2,
                       best->round_trip_ms};
}

std::optional<std::int64_t> master_clock_reading(const json::Value& body) {
  if (body.kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* ms = body.find("ms");
  if (!ms) return std::nullopt;
  if (ms->kind() == json::Value::Kind::Negative) return ms->as_negative();
  // Tested before the cast, since 2^63 or more would come out as a negative reading.
  if (ms->kind() == json::Value::Kind::Unsigned &&
      ms->as_unsigned() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(ms->as_unsigned());
  }
  return std::nullopt;
}

}  // namespace sorvani::live_play
