#pragma once
// The MIDI output's state by name only; midi_state.h holds it.

namespace sorvani::midi {

struct MidiOut;

}  // namespace sorvani::midi
