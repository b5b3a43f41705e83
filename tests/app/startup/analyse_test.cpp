/*
 * Checks the text and JSON that the analyse command reports. The first tests call the formatting
 * functions with hand-made analyses, so their results can be worked out exactly. The fixture's
 * tests run the whole command on generated audio and compare its output after it has gone through
 * a file.
 */
#include "app/commands/analyse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::app {
namespace {

using sorvani::testing::TempFolder;

Analysis analysis_at(double seconds, double tempo, double first_beat) {
  Analysis a;
  a.seconds = seconds;
  a.tempo = tempo;
  a.first_beat = first_beat;
  return a;
}

// At 120 BPM a bar of four beats lasts 2 s, so 60 s with the first beat at 0.5 s gives 59.5 / 2 =
// 29.75 bars, reported as 30. Input that yields no usable count gives 1, and 1e12 s, or 5e11 bars,
// is held at the largest 32-bit value.
TEST(AnalyseReport, BarCountRoundsUpAndStaysInRange) {
  struct Case {
    const char* name;
    Analysis analysis;
    std::uint32_t bars;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"29.75 bars round up", analysis_at(60.0, 120.0, 0.5), 30},
      {"exactly whole", analysis_at(60.0, 120.0, 0.0), 30},
      {"shorter than a bar", analysis_at(1.0, 120.0, 0.0), 1},
      {"first beat past the end", analysis_at(1.0, 120.0, 5.0), 1},
      {"not a number", analysis_at(nan, 120.0, 0.0), 1},
      {"tempo 0", analysis_at(60.0, 0.0, 0.0), 1},
      {"far too many", analysis_at(1e12, 120.0, 0.0), 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analysis_bar_count(c.analysis), c.bars);
  }
}

TEST(AnalyseReport, SummaryLine) {
  Analysis a = analysis_at(60.0, 120.0, 0.5);
  a.grid_strength = 0.856;
  a.key = {"A minor", "8A", 0.1234};
  EXPECT_EQ(analysis_summary_line(a, 0.04, 1.26),
            "  120.000 BPM (grid 0.86), bar 1 at 0.500 s, 30 bars, A minor (8A, confidence "
            "0.123); 0.0 s decode, 1.3 s analysis");
}

// The marker's last number is the bar after its end, so 33 and 49 print as 33-48. The time is that
// of the start bar: 32 bars of 2 s plus the first beat at 0.5 s give 64.5 s, or 1:04.50. Names are
// padded to eight characters, and a longer one such as "breakdown" pushes the rest of the line
// along.
TEST(AnalyseReport, MarkerLines) {
  struct Case {
    Marker marker;
    double tempo;
    double first_beat;
    const char* line;
  };
  const Case cases[] = {
      {{"drop1", "drop", "drop1", 33, 49}, 120.0, 0.5, "  drop1    bars  33-48   1:04.50"},
      {{"intro", "intro", "intro", 1, 9}, 120.0, 0.0, "  intro    bars   1-8    0:00.00"},
      {{"breakdown", "break", "break1", 100, 1000},
       120.0,
       0.0,
       "  breakdown bars 100-999  3:18.00"},
      {{"drop2a123", "drop", "drop2", 2, 3}, 120.0, 7.25, "  drop2a123 bars   2-2    0:09.25"},
      {{"intro", "intro", "intro", 1, 2}, 120.0, -0.25, "  intro    bars   1-1   -0:00.25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker_line(c.marker, c.tempo, c.first_beat), c.line);
  }
}

// The first character is a minus sign or a space, so times of either sign line up. Minutes are not
// carried into hours: 3600 s stays 60:00.00.
TEST(AnalyseReport, MinutesAndSeconds) {
  EXPECT_EQ(signed_minutes_seconds(7.25), " 0:07.25");
  EXPECT_EQ(signed_minutes_seconds(0.0), " 0:00.00");
  EXPECT_EQ(signed_minutes_seconds(64.5), " 1:04.50");
  EXPECT_EQ(signed_minutes_seconds(-61.0), "-1:01.00");
  EXPECT_EQ(signed_minutes_seconds(3600.0), " 60:00.00");
}

// Runs the command with its output in a file and returns that output.
struct CommandRun {
  Status status;
  std::string out;
};

CommandRun run_into_file(const TempFolder& folder, const std::vector<std::filesystem::path>& files,
                         bool json) {
  const auto path = folder / "out.txt";
  // Mode "w" empties the file, so a second run into the same folder does not see the first run's
  // output.
  std::FILE* out = std::fopen(path.c_str(), "w");
  Status status = run_analyse_command(files, json, out);
  // Closing flushes what the command wrote through stdio; reading the file before this could miss
  // the buffered end.
  std::fclose(out);
  return {std::move(status), sorvani::testing::read_text(path)};
}

// The input files are made once for the suite and only read by its tests. Each test writes its
// output into a temporary folder of its own.
class AnalyseCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // In the clicks file, 0.01 s of noise and 0.49 s of padding make one beat of 0.5 s; the first
    // play and 19 repeats add up to 10 s.
    folder_ = new TempFolder();
    // Ten seconds of clicks at 120 BPM, and ten seconds of silence (which
    // gets the default grid of exactly 120 BPM).
    ASSERT_TRUE(
        sorvani::testing::sox({"-n", "-r", "44100", "-c", "1", folder_->file("clicks.wav"), "synth", "0.01",
                      "whitenoise", "vol", "0.5", "pad", "0", "0.49", "repeat", "19"}));
    ASSERT_TRUE(sorvani::testing::sox(
        {"-n", "-r", "44100", "-c", "2", folder_->file("silence.flac"), "trim", "0", "10"}));
    sorvani::testing::write_text(*folder_ / "not-audio.wav", "this is not audio at all");
  }
  static void TearDownTestSuite() { delete folder_; }
  static TempFolder* folder_;
};
TempFolder* AnalyseCommand::folder_ = nullptr;

TEST_F(AnalyseCommand, NoFilesPrintNothing) {
  TempFolder out;
  CommandRun run = run_into_file(out, {}, false);
  EXPECT_TRUE(run.status.ok());
  EXPECT_EQ(run.out, "");
}

TEST_F(AnalyseCommand, ReportsEachFileInOrder) {
  TempFolder out;
  CommandRun run = run_into_file(out, {*folder_ / "silence.flac", *folder_ / "clicks.wav"}, false);
  ASSERT_TRUE(run.status.ok()) << run.status.error().one_line();
  // Only the start is compared, because the decode and analysis times that follow differ from run
  // to run. Ten seconds at 120 BPM are five bars of 2 s.
  EXPECT_EQ(run.out.rfind("silence.flac\n  120.000 BPM (grid 0.00), bar 1 at 0.000 s, 5 bars, "
                          "C major (8B, confidence 0.000); ",
                          0),
            0u)
      << run.out;
  // The leading line break makes sure the name begins a line, after the first report.
  const size_t second = run.out.find("\nclicks.wav\n  ");
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" BPM (grid ", second), std::string::npos);
}

TEST_F(AnalyseCommand, JsonIsOneCompactObjectPerFile) {
  TempFolder out;
  CommandRun run = run_into_file(out, {*folder_ / "silence.flac", *folder_ / "silence.flac"}, true);
  ASSERT_TRUE(run.status.ok());
  const size_t newline = run.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string line = run.out.substr(0, newline);
  // The same file twice has to give the same line twice, so nothing that varies between runs may
  // appear in the JSON.
  EXPECT_EQ(run.out, line + "\n" + line + "\n");
  EXPECT_EQ(line.rfind(R"({"version":1,"seconds":10.0,"tempo":120.0,"first_beat":0.0,)", 0), 0u)
      << line;
  // The first space in the line has to be the one right after the "C" of the key name.
  EXPECT_EQ(line.find(' '), line.find("C major") + 1) << "no white space but inside the key name";
  EXPECT_NE(line.find(R"("edited":false})"), std::string::npos);
  EXPECT_EQ(line.find("silence"), std::string::npos);
}

TEST_F(AnalyseCommand, StopsAtTheFirstFileThatCannotBeDecoded) {
  TempFolder out;
  CommandRun run = run_into_file(
      out, {*folder_ / "silence.flac", *folder_ / "not-audio.wav", *folder_ / "clicks.wav"}, false);
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().message.rfind("not a readable audio file: ", 0), 0u)
      << run.status.error().message;
  // The report for the file before the failure stays in the output, while the failing file's name
  // is not printed and the file after it is not reached.
  EXPECT_EQ(run.out.rfind("silence.flac\n", 0), 0u);
  EXPECT_EQ(run.out.find("not-audio"), std::string::npos);
  EXPECT_EQ(run.out.find("clicks"), std::string::npos);

  CommandRun missing = run_into_file(out, {*folder_ / "missing.wav"}, true);
  ASSERT_FALSE(missing.status.ok());
  EXPECT_EQ(missing.status.error().message,
            (*folder_ / "missing.wav").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace sorvani::app
