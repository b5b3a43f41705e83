#include "lunvik/midi/service.h"

#include <mutex>
#include <utility>

#include "base/log/log.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/settings_store.h"

namespace sorvani::midi {

SettingsChange change_settings(MidiOut& out, Settings settings) {
  const Settings before = out.settings.copy();
  SettingsChange change;
  change.port_changed = before.port != settings.port;

  const bool was_playing = out.clock.update([](ScheduledClock& clock) {
    const bool active = clock.active;
    clock.active = false;
    return active;
  });
  if (was_playing) {
    send_midi_command(out, MidiCommand{MidiCommand::SendNow{stop_and_silence(before.map.first_channel)}});
  }
  change.saved = [&] {
    std::lock_guard one_change(out.settings_change);
    out.settings.set(settings);
    return save_midi_settings(out.settings_path, settings);
  }();
  if (!change.saved) {
    log::get("sorvani")->warn("the MIDI settings could not be saved: {}", change.saved.error().message);
  }
  if (change.port_changed) send_midi_command(out, MidiCommand{MidiCommand::Port{settings.port}});
  return change;
}

}  // namespace sorvani::midi
