#pragma once
// The MIDI output's use cases, each sequence once; the routes (and the
// tests) call them. What plays is rescheduled by the routes afterwards
// (routes/reschedule.cpp), from the live session or the browser's
// transport.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error/error.h"
#include "base/fs/document_owners.h"
#include "lunvik/midi/midi_fwd.h"
#include "records/midi_settings.h"

namespace sorvani::midi {

// What a change of the settings did.
struct SettingsChange {
  Status saved;               // midi.json took them (the failure otherwise)
  bool port_changed = false;  // the thread was told to open another port
};

// What the producer is told when settings in force could not be saved,
// before the failure itself.
inline constexpr std::string_view kSettingsNotSaved =
    "the MIDI settings apply until the studio stops but could not be saved: ";

// Puts `settings` in force: what plays stops first on the port still open,
// with the channels it used; the settings are set and saved in one step, so
// two changes close together leave midi.json holding the one in force; a
// new port is handed to the thread. The settings are in force whether or
// not the disk takes them; a failed save is logged and returned. `text`,
// when given, is what midi.json gets (the producer's own text, which reads
// as `settings`).
SettingsChange change_settings(MidiOut& out, Settings settings,
                               std::optional<std::string_view> text = std::nullopt);

// Makes the settings in force the owner of `out`'s midi.json for the file
// routes, in front of its file store: a text written there is read as the
// settings (text that does not read changes nothing), put in force by
// change_settings and saved as sent; then `applied` is told (the routes
// reschedule what plays). A file of another home goes to the file store.
void own_midi_settings(fs::DocumentOwners& owners, std::shared_ptr<MidiOut> out,
                       std::function<void()> applied);

}  // namespace sorvani::midi
