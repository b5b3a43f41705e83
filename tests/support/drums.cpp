/*
 * Turns a list of drum strokes into a WAV file. The strokes become timed note events in csvmidi's
 * text form, csvmidi makes a MIDI file of them, and fluidsynth renders that with the sound font.
 * Each step reads the file the one before wrote, all under one base name in the folder.
 */
#include "support/drums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <sstream>

#include "support/files.h"
#include "support/programs.h"

namespace sorvani::testing {
namespace {

int gm_note(const DrumNote& note) {
  // An explicit key wins over the label.
  if (note.key != 0) return note.key;
  const std::string& label = note.label;
  if (label == "kick") return 36;
  if (label == "snare") return 38;
  return 42;  // closed hat
}

}  // namespace

std::filesystem::path render_drums(const std::filesystem::path& dir, const std::vector<DrumNote>& notes,
                                   const std::string& name, int kit) {
  // 480 ticks a beat at 500000 us a beat: 960 ticks a second.
  std::ostringstream csv;
  csv << "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n";
  // Channels count from 0 here, so 9 is General MIDI's drum channel 10.
  if (kit != 0) csv << "1, 0, Program_c, 9, " << kit << "\n";
  // Written in time order; a drum's note-off comes 60 ticks on, or just
  // before the next stroke of the same drum (a 32nd-note roll's).
  std::vector<std::pair<int, std::string>> events;
  int last = 0;
  for (std::size_t n = 0; n < notes.size(); ++n) {
    const DrumNote& note = notes[n];
    const int tick = static_cast<int>(std::lround(note.t * 960.0));
    int off = tick + 60;
    for (std::size_t m = n + 1; m < notes.size(); ++m) {
      const int next = static_cast<int>(std::lround(notes[m].t * 960.0));
      // Strokes of one drum at 0 s and 0.0625 s fall on ticks 0 and 60, so the first ends at 59
      // rather than 60. Strokes on the same tick do not shorten each other.
      if (gm_note(notes[m]) == gm_note(note) && next > tick) off = std::min(off, next - 1);
    }
    const std::string key = std::to_string(gm_note(note));
    events.push_back({tick, "Note_on_c, 9, " + key + ", " + std::to_string(note.velocity)});
    events.push_back({off, "Note_off_c, 9, " + key + ", 0"});
    last = std::max(last, off);
  }
  // Each note-off was added right after its note-on, so the ticks are not yet in order.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [tick, event] : events) csv << "1, " << tick << ", " << event << "\n";
  csv << "1, " << last + 960 << ", End_track\n0, 0, End_of_file\n";
  const std::filesystem::path csv_file = dir / (name + ".csv");
  const std::filesystem::path midi = dir / (name + ".mid");
  const std::filesystem::path wav = dir / (name + ".wav");
  write_text(csv_file, csv.str());
  EXPECT_EQ(run_program({"csvmidi", csv_file.string(), midi.string()}), 0);
  EXPECT_TRUE(fluidsynth({"-g", "1.0", "-r", "48000", "-F", wav.string()}, kGeneralMidiSoundFont, midi));
  return wav;
}

}  // namespace sorvani::testing
