#include "support/drums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/files.h"
#include "support/programs.h"

namespace sorvani::testing {
namespace {

int gm_note(const std::string& label) {
  if (label == "kick") return 36;
  if (label == "snare") return 38;
  return 42;  // closed hat
}

}  // namespace

std::filesystem::path render_drums(const std::filesystem::path& dir, const std::vector<DrumNote>& notes,
                                   const std::string& name) {
  // 480 ticks a beat at 500000 us a beat: 960 ticks a second.
  std::ostringstream csv;
  csv << "0, 0, Header, 1, 1, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n";
  int last = 0;
  for (const DrumNote& note : notes) {
    const int tick = static_cast<int>(std::lround(note.t * 960.0));
    csv << "1, " << tick << ", Note_on_c, 9, " << gm_note(note.label) << ", 110\n";
    csv << "1, " << tick + 60 << ", Note_off_c, 9, " << gm_note(note.label) << ", 0\n";
    last = tick + 60;
  }
  csv << "1, " << last + 960 << ", End_track\n0, 0, End_of_file\n";
  const std::filesystem::path csv_file = dir / (name + ".csv");
  const std::filesystem::path midi = dir / (name + ".mid");
  const std::filesystem::path wav = dir / (name + ".wav");
  write_text(csv_file, csv.str());
  EXPECT_EQ(run_program({"csvmidi", csv_file.string(), midi.string()}), 0);
  EXPECT_EQ(run_program({"fluidsynth", "-ni", "-g", "1.0", "-r", "48000", "-F", wav.string(),
                         kGeneralMidiSoundFont, midi.string()}),
            0);
  return wav;
}

}  // namespace sorvani::testing
