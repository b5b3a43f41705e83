// The reschedule as far as the settings route needs it: a clock that no
// longer plays (or no port chosen) stops what the thread was playing.
// Scheduling a playing set from the open set and the live session's record
// follows with the follower.
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/routes/status.h"
#include "server/state/app_state.h"

namespace sorvani::midi {

boost::asio::awaitable<void> midi_reschedule(std::shared_ptr<server::AppState> state) {
  MidiOut& out = midi_out_of(*state);
  const MidiTransport clock = out.transport.copy();
  const Settings settings = out.settings.copy();
  if (!clock.playing || !settings.port) {
    const bool was_active = out.clock.update([](ScheduledClock& c) {
      const bool active = c.active;
      c.active = false;
      return active;
    });
    if (was_active) {
      send_midi_command(out, MidiCommand{MidiCommand::SendNow{stop_and_silence(settings.map.first_channel)}});
    }
  }
  co_return;
}

}  // namespace sorvani::midi
