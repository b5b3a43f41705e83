// The one operation that keeps the MIDI output in step with the playing
// set: the follower, the transport route and the settings route all call
// it. Each call reads everything afresh (the clock, the settings, set.mix,
// the set's check) and hands the "midi-out" thread one complete schedule or
// the stop bytes; nothing is kept between calls.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/routes/status.h"
#include "lunvik/midi/schedule.h"
#include "server/state/app_state.h"
#include "server/state/jobs.h"

namespace sorvani::midi {
namespace {

using boost::asio::awaitable;

// The clock of the live session hosted or joined here, on this studio's
// wall clock; none without a session.
awaitable<std::optional<SetClock>> live_session_clock(const server::AppState& state) {
  auto live = state.subsystems.find<live_session::LiveState>();
  if (!live) co_return std::nullopt;
  live_session::LiveReadGuard held = co_await live->live.read();
  if (!*held) co_return std::nullopt;
  const live_session::LiveSession& session = **held;
  const live::PlayState play = live::record_clock(session.record.entries);
  SetClock clock{play.playing, play.bar, play.since_ms};
  // The record's times are the master's; the offset turns them into ours.
  if (clock.playing) {
    std::int64_t here = 0;
    if (__builtin_sub_overflow(play.since_ms, session.offset_ms, &here)) {
      here = session.offset_ms > 0 ? std::numeric_limits<std::int64_t>::min()
                                   : std::numeric_limits<std::int64_t>::max();
    }
    clock.at_ms = here;
  }
  co_return clock;
}

awaitable<SetClock> clock_in_force(const server::AppState& state, MidiOut& out) {
  if (std::optional<SetClock> live = co_await live_session_clock(state)) co_return *live;
  const MidiTransport transport = out.transport.copy();
  co_return SetClock{transport.playing, transport.bar, transport.at_ms};
}

// The stop of a reschedule: only when a schedule is in force.
void stop_if_scheduled(MidiOut& out, std::uint8_t first_channel) {
  const bool was_active = out.clock.update([](ScheduledClock& scheduled) {
    const bool active = scheduled.active;
    scheduled.active = false;
    return active;
  });
  if (was_active) send_midi_command(out, MidiCommand{MidiCommand::SendNow{stop_and_silence(first_channel)}});
}

// What the blocking pool makes of the open set: the schedule, or why the
// set gives none (it does not check: nothing, as when no set is open).
struct SetSchedule {
  bool checks = false;
  PlannedSchedule planned;
};

SetSchedule schedule_of_set(const live::OpenSet& set, const SetClock& clock,
                            const ScheduledClock& previous, const MidiMap& map) {
  SetSchedule outcome;
  const mix::SetCheck check = live::check_set_folder(set, live::read_set_mix(set.folder));
  if (!check.plan) return outcome;
  outcome.checks = true;
  std::vector<const Analysis*> analyses;
  analyses.reserve(set.set.tracks.size());
  for (const SetTrack& track : set.set.tracks) {
    analyses.push_back(track.analysis ? &*track.analysis : nullptr);
  }
  outcome.planned = build_schedule(clock, previous, *check.plan, analyses, map, wall_clock_us());
  return outcome;
}

}  // namespace

awaitable<void> midi_reschedule(std::shared_ptr<server::AppState> state) {
  MidiOut& out = midi_out_of(*state);
  const SetClock clock = co_await clock_in_force(*state, out);
  const Settings settings = out.settings.copy();
  const ScheduledClock previous = out.clock.copy();

  if (!clock.playing || !settings.port) {
    stop_if_scheduled(out, settings.map.first_channel);
    co_return;
  }

  std::shared_ptr<live::SetStore> store = state->subsystems.find<live::SetStore>();
  if (!store) co_return;
  std::optional<SetSchedule> made;
  {
    // Held through the check and the mapping, which run on the blocking
    // pool: a change of the set waits until this schedule is made.
    live::SetReadGuard open = co_await store->read();
    if (!*open) co_return;
    auto job = [set = **open, clock, previous, map = settings.map] {
      return schedule_of_set(set, clock, previous, map);
    };
    auto running = server::run_blocking_job(*state, "midi schedule", std::move(job));
    auto outcome = co_await std::move(running);
    if (!outcome) {
      log::get("sorvani")->warn("{}", outcome.error().one_line());
      co_return;
    }
    made = std::move(outcome).value();
  }
  if (!made->checks) co_return;
  if (!made->planned.refused.empty()) {
    // Nothing of this set can be sent: what played is stopped and the
    // status tells why (the thread shows the problem of an empty schedule).
    stop_if_scheduled(out, settings.map.first_channel);
    MidiCommand::Schedule nothing;
    nothing.problem = std::move(made->planned.refused);
    send_midi_command(out, MidiCommand{std::move(nothing)});
    co_return;
  }
  out.clock.set(ScheduledClock{true, clock.bar, clock.at_ms});
  MidiCommand::Schedule schedule;
  schedule.messages = std::move(made->planned.messages);
  send_midi_command(out, MidiCommand{std::move(schedule)});
}

}  // namespace sorvani::midi
