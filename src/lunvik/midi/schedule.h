#pragma once
// The schedule of a playing set: from the clock the set plays by (a bar
// sounding at a moment on this studio's wall clock) and the set's mapped
// messages, the timed messages the "midi-out" thread sends from now to the
// set's end. A pure function of its inputs, so the follower can run it on
// the blocking pool and the tests can run it as it is.
//
// A first schedule for a clock (or one after a stop) re-announces where the
// set stands: Song Position Pointer and Start (from bar 1) or Continue, one
// millisecond before the bar it starts at sounds, that bar rounded up to
// the next quarter when the clock started in the past. A later schedule for
// the same clock (the set or the session changed, the clock did not) starts
// where the set stands now, announces nothing, and the thread leaves out
// what it has sent already.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "lunvik/midi/mapping.h"
#include "lunvik/midi/midi_records.h"
#include "records/analysis.h"

namespace sorvani::midi {

// The clock a schedule works from: `bar` (from 1) sounds at `at_ms`
// (milliseconds since the Unix epoch on this studio's wall clock, past or
// future). `bar` and `at_ms` mean nothing while the set does not play.
struct SetClock {
  bool playing = false;
  double bar = 1.0;
  std::int64_t at_ms = 0;
};

// A count (of microseconds, of sixteenth notes) rounded half away from
// zero and saturated to the 64-bit range; not a number gives 0.
std::int64_t rounded_count(double value);

// Where a schedule starts, in bars from 1, and whether it announces the
// position: `changed` when `previous` is inactive or was made for another
// clock; `announce` also when the clock's bar has not sounded yet, since
// the schedule replaces whatever the thread still had pending, the
// announcement of an earlier schedule for the same clock included (the
// thread leaves out a copy of one it has sent already).
struct ScheduleStart {
  double bar = 1.0;
  bool changed = true;
  bool announce = true;
};
// `now_us`: the wall clock in microseconds since the epoch.
ScheduleStart schedule_start(const SetClock& clock, const ScheduledClock& previous,
                             double bar_ms, std::int64_t now_us);

// The whole schedule for `clock` (which plays) over the checked set's
// layout, its tracks' analyses (one per track, null for none) and the map,
// in the order the thread is handed it (it sorts by time itself). Each
// message falls due at its position's exact moment, to the microsecond. A
// layout the mapping refuses gives no messages and the mapping's reason.
struct PlannedSchedule {
  std::vector<TimedMessage> messages;
  std::string refused;  // empty when the set maps
};
PlannedSchedule build_schedule(const SetClock& clock, const ScheduledClock& previous,
                                         const SetLayout& layout,
                                         const std::vector<const Analysis*>& analyses,
                                         const MidiMap& map, std::int64_t now_us);

// Whether a studio event changes what plays, so the follower reschedules:
// an object whose "kind" is exactly the string "live" or "set".
bool changes_what_plays(const json::Value& event);

}  // namespace sorvani::midi
