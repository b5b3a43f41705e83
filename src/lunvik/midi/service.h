#pragma once
// The MIDI output's use cases, each sequence once; the routes (and the
// tests) call them. What plays is rescheduled by the routes afterwards
// (routes/reschedule.cpp), from the live session or the browser's
// transport.

#include "base/error/error.h"
#include "lunvik/midi/midi_fwd.h"
#include "records/midi_settings.h"

namespace sorvani::midi {

// What a change of the settings did.
struct SettingsChange {
  Status saved;               // midi.json took them (the failure otherwise)
  bool port_changed = false;  // the thread was told to open another port
};

// Puts `settings` in force: what plays stops first on the port still open,
// with the channels it used; the settings are set and saved in one step, so
// two changes close together leave midi.json holding the one in force; a
// new port is handed to the thread. The settings are in force whether or
// not the disk takes them; a failed save is logged and returned.
SettingsChange change_settings(MidiOut& out, Settings settings);

}  // namespace sorvani::midi
