#pragma once
// The MIDI output's state, the one MidiOut (midi_out.h): started by the
// start-up over the studio home (start_midi_out), or by the module list
// when the start-up gave none (tests).
//
//   state->subsystems.get<midi::MidiOut>()

#include "lunvik/midi/midi_fwd.h"
#include "lunvik/midi/midi_out.h"
