// `sorvani hits` end to end: the built program on files sox makes and on
// drums fluidsynth plays, whole and over a range, and on a file that does
// not decode.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/drums.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani {
namespace {

namespace stdfs = std::filesystem;

std::string sorvani_program() { return (stdfs::path(SORVANI_BINARY_DIR) / "sorvani").string(); }

// Five low bursts at 0.5, 1.0 ... 2.5 s, mono 48 kHz.
stdfs::path kicks(const stdfs::path& dir) {
  const stdfs::path click = dir / "click.wav", gap = dir / "gap.wav", out = dir / "kicks.wav";
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", click.string(), "synth", "0.05",
                            "sine", "60", "fade", "0", "0.05", "0.04"}));
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "1", gap.string(), "trim", "0", "0.45"}));
  std::vector<std::string> args;
  for (int i = 0; i < 5; ++i) {
    args.push_back(gap.string());
    args.push_back(click.string());
  }
  args.push_back(gap.string());
  args.push_back(out.string());
  EXPECT_TRUE(testing::sox(args));
  return out;
}

// Four bars at 120 BPM from 0.5 s: on every beat `on_beats` (a kit piece
// a beat, repeating), on every off-beat a closed hat.
std::vector<testing::DrumNote> drum_bars(const std::vector<std::string>& on_beats) {
  std::vector<testing::DrumNote> notes;
  for (std::size_t beat = 0; beat < 16; ++beat) {
    const double t = 0.5 + 0.5 * static_cast<double>(beat);
    const std::string& piece = on_beats[beat % on_beats.size()];
    if (!piece.empty()) notes.push_back({t, piece});
    notes.push_back({t + 0.25, "hat"});
  }
  return notes;
}

// The file a case's `song` section names (the five bursts without one),
// made once for every case that asks for it.
stdfs::path song_file(const testing::TextCase& c) {
  static testing::TempFolder dir;
  static std::map<std::string, stdfs::path> made;
  const std::string song = c.find("song") ? c.lines("song").at(0) : "five bursts";
  if (auto found = made.find(song); found != made.end()) return found->second;
  const std::map<std::string, std::vector<std::string>> beats = {
      {"four on the floor", {"kick"}},
      {"backbeat", {"kick", "snare"}},
      {"snares and hats", {"", "snare"}},
  };
  stdfs::path file;
  if (song == "five bursts") file = kicks(dir.path());
  else if (auto kit = beats.find(song); kit != beats.end())
    file = testing::render_drums(dir.path(), drum_bars(kit->second), "song" + std::to_string(made.size()));
  else ADD_FAILURE() << "no song " << song;
  return made[song] = file;
}

// Each case runs the program with the arguments of its `args` section
// ("{file}" stands for the song's file).
SORVANI_TEXT_CASES(HitsCommandOutput, "tests/app/hits_cli/cases/output",
                   [](const testing::TextCase& c) {
                     const stdfs::path file = song_file(c);
                     std::vector<std::string> argv = {sorvani_program(), "hits"};
                     for (const std::string& arg : c.lines("args")) {
                       argv.push_back(arg == "{file}" ? file.string() : arg);
                     }
                     const auto out = testing::run_program_output(argv);
                     EXPECT_EQ(out.status, 0) << out.err;
                     return testing::Outputs{{"stdout", out.out}};
                   });

TEST(HitsCommand, AFileThatDoesNotDecodeFailsWithTheDecodersMessage) {
  testing::TempFolder dir;
  const stdfs::path text = dir / "notes.wav";
  testing::write_text(text, "not audio");
  const auto out = testing::run_program_output({sorvani_program(), "hits", text.string()});
  EXPECT_NE(out.status, 0);
  EXPECT_EQ(out.out, "");
  EXPECT_NE(out.err.find("not a readable audio file"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace sorvani
