/*
 * Turns a playing clock and a mapped set into messages timed in wall-clock microseconds.
 * build_schedule derives the length of a bar from the tempo, lets schedule_start choose the bar to
 * begin at, has the span from there to the end mapped, and puts the position announcement before
 * those messages and Stop after them. The current time comes in as an argument and nothing is kept
 * between calls.
 */
#include "lunvik/midi/schedule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvani::midi {
namespace {

constexpr std::uint8_t kSongPosition = 0xF2;
constexpr std::uint8_t kStart = 0xFA;
constexpr std::uint8_t kContinue = 0xFB;
constexpr std::uint8_t kStop = 0xFC;
// The Song Position Pointer counts sixteenth notes in 14 bits.
constexpr std::int64_t kLastSongPosition = 16383;

// A sum overflows only when both terms have the same sign, so the sign of b tells which end was
// passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t saturating_micros(std::int64_t ms) {
  std::int64_t us = 0;
  if (__builtin_mul_overflow(ms, 1000, &us)) {
    return ms > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return us;
}

constexpr std::int64_t kMillisecondUs = 1000;

// When bar position `bar` sounds, in microseconds on the wall clock.
std::int64_t time_of_bar(const SetClock& clock, double bar_ms, double bar) {
  // With bars of 2000 ms and bar 5 sounding at 10000 ms, bar 5.25 falls 500000 us later, at
  // 10500000 us. A bar before the clock's gives an earlier time.
  return saturating_add(saturating_micros(clock.at_ms), rounded_count(bar_ms * 1000.0 * (bar - clock.bar)));
}

}  // namespace

std::int64_t rounded_count(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  // 2^63 is the first double beyond the range; everything below it fits.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, since -2^63 itself fits; converting a double outside the range would be
  // undefined.
  if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

ScheduleStart schedule_start(const SetClock& clock, const ScheduledClock& previous,
                             double bar_ms, std::int64_t now_us) {
  ScheduleStart start;
  // Exact comparison of doubles works here because midi_reschedule stores the clock's own bar and
  // at_ms unaltered.
  start.changed = !previous.active || previous.bar != clock.bar || previous.at_ms != clock.at_ms;
  // As doubles: the difference of two far-apart times must not overflow.
  const double now_bar =
      clock.bar + (static_cast<double>(now_us) / 1000.0 - static_cast<double>(clock.at_ms)) / bar_ms;
  start.announce = start.changed;
  if (clock.bar >= now_bar) {
    start.bar = clock.bar;  // the clock's bar sounds now or later
    start.announce = true;
  } else if (start.changed) {
    // Bar 1 sounded at 10000 ms, a bar lasts 2000 ms and it is 10300 ms now: now_bar is 1.15, and
    // ceil(4.6) / 4 starts at 1.25.
    start.bar = std::ceil(now_bar * 4) / 4;  // the next quarter of a bar
  } else {
    start.bar = now_bar;
  }
  return start;
}

PlannedSchedule build_schedule(const SetClock& clock, const ScheduledClock& previous,
                               const SetLayout& layout,
                               const std::vector<const Analysis*>& analyses, const MidiMap& map,
                               std::int64_t now_us) {
  PlannedSchedule planned;
  // Four beats of 60000 ms each: tempo 120 gives 2000 ms. A tempo of zero gives infinity and a
  // negative one a negative length, both refused below.
  const double bar_ms = 240000.0 / layout.tempo;
  if (!std::isfinite(bar_ms) || !(bar_ms > 0)) {
    planned.refused = "the set's tempo is not a positive number";
    return planned;
  }
  const ScheduleStart start = schedule_start(clock, previous, bar_ms, now_us);
  // Bars count from 1 and frames from 0, so bar 1 is frame 0.
  const double from = (start.bar - 1) * layout.bar_frames;
  MappedSpan span =
      map_set_span(layout, analyses, map, from, std::numeric_limits<double>::infinity());
  if (!span.refused.empty()) {
    planned.refused = std::move(span.refused);
    return planned;
  }
  std::vector<TimedMessage>& messages = planned.messages;

  if (start.announce && map.clock) {
    // Sixteen to a bar: bar 19.75 gives 300, sent low seven bits first as 44 and 2. Positions past
    // the 14-bit limit stay at 16383.
    const std::int64_t sixteenths =
        std::clamp<std::int64_t>(rounded_count((start.bar - 1) * 16), 0, kLastSongPosition);
    const std::int64_t announce = saturating_add(time_of_bar(clock, bar_ms, start.bar), -kMillisecondUs);
    messages.push_back({announce,
                        {kSongPosition, static_cast<std::uint8_t>(sixteenths & 0x7F),
                         static_cast<std::uint8_t>(sixteenths >> 7)}});
    messages.push_back({announce, {start.bar <= 1 ? kStart : kContinue}});
  }

  messages.reserve(messages.size() + span.events.size() + 1);
  for (MidiEvent& event : span.events) {
    const double bar = 1 + event.position / layout.bar_frames;
    messages.push_back({time_of_bar(clock, bar_ms, bar), std::move(event.bytes)});
  }

  if (map.clock) {
    // The extra millisecond puts Stop behind messages due exactly at the end. It does not depend
    // on announce, so a later schedule for the same clock still ends with it.
    const double end_bar = 1 + layout.length / layout.bar_frames;
    messages.push_back({saturating_add(time_of_bar(clock, bar_ms, end_bar), kMillisecondUs), {kStop}});
  }
  return planned;
}

bool changes_what_plays(const json::Value& event) {
  const json::Value* kind = event.find("kind");  // null unless an object has it
  if (!kind || kind->kind() != json::Value::Kind::String) return false;
  return kind->as_string() == "live" || kind->as_string() == "set";
}

}  // namespace sorvani::midi
