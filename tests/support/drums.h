#pragma once
// Drum tracks as a producer's kit plays them: General MIDI drums at
// 120 BPM, written as a MIDI file by csvmidi and rendered by fluidsynth
// with the General MIDI sound font, for the tests of drum-hit detection.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvani::testing {

inline constexpr const char* kGeneralMidiSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

struct DrumNote {
  double t = 0;       // seconds
  std::string label;  // "kick", "snare" or "hat" (a closed hi-hat)
  int velocity = 110;
  int key = 0;  // the General MIDI drum key; 0: bass drum 1, snare 1 or closed hat by label
};

// `<dir>/<name>.wav`: the notes as struck, on the General MIDI kit
// `kit` (bank 128's program: 0 Standard, 8 Room, 16 Power, 32 Jazz, ...),
// stereo at 48 kHz, ending about a second after the last note. A program
// that fails is a test failure.
std::filesystem::path render_drums(const std::filesystem::path& dir, const std::vector<DrumNote>& notes,
                                   const std::string& name = "drums", int kit = 0);

}  // namespace sorvani::testing
