// Whole arrangements: a song made with sox from stems of known pattern
// whose record replays stem bars without one stem, through the pipeline
// and through `sorvani arrange`; and the runs that must fail early.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/arrange.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/grid.h"
#include "daw/arrange/pipeline.h"
#include "daw/arrange/service.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::sox;
using sorvani::testing::TempFolder;

constexpr std::uint64_t kSongBar = 96000;  // 120 BPM at 48 kHz: 2 s

Track song_track(const TempFolder& dir, std::string id, std::string bus) {
  Track t;
  t.id = id;
  t.name = id;
  t.file = (dir / (id + ".wav")).string();
  t.colour = "#808080";
  t.frames = 32 * kSongBar;
  t.channels = 2;
  t.bus = std::move(bus);
  return t;
}

// 32 bars of stems: a lead whose pitch changes every bar, a kick
// throughout, hats in bars 0-15 and a bass in bars 16-31. The record plays
// their sum, then bars 0-7 again without the hats (bars 32-39).
Session make_song(const TempFolder& dir) {
  const std::vector<std::string> rate = {"-r", "48000", "-c", "2", "-b", "24"};
  const auto made = [&](std::string name, std::vector<std::string> effects) {
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), rate.begin(), rate.end());
    args.push_back((dir / name).string());
    args.insert(args.end(), effects.begin(), effects.end());
    return sox(args);
  };
  std::vector<std::string> lead;
  for (int b = 0; b < 32; ++b) {
    if (b > 0) lead.push_back(":");
    for (std::string w : std::vector<std::string>{"synth", "2", "sine", std::to_string(200 + 37 * b), "gain", "-14"}) lead.push_back(w);
  }
  EXPECT_TRUE(made("lead.wav", lead));
  EXPECT_TRUE(made("kick.wav", {"synth", "64", "sine", "55", "tremolo", "2", "100", "gain", "-8"}));
  EXPECT_TRUE(made("noise.wav", {"synth", "32", "whitenoise", "gain", "-14", "highpass", "800"}));
  EXPECT_TRUE(made("silence.wav", {"trim", "0", "32"}));
  EXPECT_TRUE(made("low.wav", {"synth", "32", "sine", "82", "gain", "-10"}));
  const auto at = [&](const char* name) { return (dir / name).string(); };
  EXPECT_TRUE(sox({at("noise.wav"), at("silence.wav"), at("hats.wav")}));
  EXPECT_TRUE(sox({at("silence.wav"), at("low.wav"), at("bass.wav")}));
  EXPECT_TRUE(sox({"-m", "-v", "1", at("kick.wav"), "-v", "1", at("hats.wav"), "-v", "1", at("lead.wav"),
                   "-v", "1", at("bass.wav"), at("mix.wav")}));
  EXPECT_TRUE(sox({"-m", "-v", "1", at("kick.wav"), "-v", "1", at("lead.wav"), at("again.wav"), "trim",
                   "0", "16"}));
  EXPECT_TRUE(sox({at("mix.wav"), at("again.wav"), at("record.wav")}));
  Session s;
  s.name = "song";
  s.sample_rate = 48000;
  s.tempo = 120.0;
  s.tracks = {song_track(dir, "lead", "synth"), song_track(dir, "kick", "drums"),
              song_track(dir, "hats", "drums"), song_track(dir, "bass", "bass")};
  s.reference = Reference{"record", at("record.wav"), 0, 40 * kSongBar, 2, 48000};
  return s;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds_of(const std::vector<Section>& sections) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds;
  for (const Section& s : sections) bounds.emplace_back(s.start_bar, s.end_bar);
  return bounds;
}

TEST(ArrangeSong, ARecordThatReplaysStemBarsArrangesAsARepeat) {
  TempFolder dir;
  const Session song = make_song(dir);
  std::vector<double> fractions;
  Result<Arranged> done = arrange_session(song, [&](double f, std::string_view) { fractions.push_back(f); });
  ASSERT_TRUE(done.ok()) << done.error().message;
  const Arrangement& a = done->arrangement;
  EXPECT_EQ(a.stem_bars, 32u);
  EXPECT_EQ(a.song_bars, 40u);
  ASSERT_EQ(a.repeats.size(), 1u);
  const Repeat& repeat = a.repeats[0];
  EXPECT_EQ(repeat.record_bars, BarSpan(32, 40));
  EXPECT_EQ(repeat.source_bars, BarSpan(0, 8));
  EXPECT_EQ(repeat.absent, std::vector<std::string>{"hats"});
  EXPECT_EQ(repeat.present, (std::vector<std::string>{"lead", "kick"}));
  EXPECT_EQ(repeat.placed, (std::vector<std::string>{"lead", "kick"}));
  EXPECT_TRUE(a.unexplained.empty());
  EXPECT_EQ(bounds_of(a.sections),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 16}, {16, 32}, {32, 40}}));
  EXPECT_EQ(a.sections.back().source, "repeat");
  EXPECT_GT(a.own_fit_median, 0.99);
  ASSERT_EQ(a.reference.size(), 40u);
  ASSERT_EQ(a.stems.size(), 4u);

  // Drums first (kick, then hats by name), then bass, then the lead.
  std::vector<std::string> order;
  for (const Track& t : done->session.tracks) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::string>{"hats", "kick", "bass", "lead"}));
  EXPECT_EQ(a.stems[0].first, "hats");
  // The kick plays its own 32 bars, then bars 0-7 again at 32-39.
  const Track& kick = done->session.tracks[1];
  ASSERT_EQ(kick.clips.size(), 2u);
  EXPECT_EQ(kick.clips[0].start, 0u);
  EXPECT_EQ(kick.clips[0].length, 32 * kSongBar);
  EXPECT_EQ(kick.clips[1].start, 32 * kSongBar);
  EXPECT_EQ(kick.clips[1].source, 0u);
  EXPECT_EQ(kick.clips[1].length, 8 * kSongBar);
  // The hats play only their own bars.
  ASSERT_EQ(done->session.tracks[0].clips.size(), 1u);
  EXPECT_EQ(done->session.tracks[0].clips[0].length, 16 * kSongBar);

  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
}

std::string read_stream(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

TEST(ArrangeSong, TheCommandPrintsOnADryRunAndWritesOnARealOne) {
  TempFolder dir;
  const std::filesystem::path project = dir / "project";
  std::filesystem::create_directories(project);
  ASSERT_TRUE(project::save_session(project, make_song(dir)).ok());
  const std::string before = sorvani::testing::read_text(project / "session.json");

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(app::run_arrange_command(project, true, {out, err}).ok());
  const std::string printed = read_stream(out);
  EXPECT_NE(printed.find("  repeat: record 32-40 <- stems 0-8  fit "), std::string::npos) << printed;
  EXPECT_NE(printed.find("      absent hats\n"), std::string::npos) << printed;
  const std::string progress = read_stream(err);
  EXPECT_EQ(progress.rfind("\r    0% reading the stems", 0), 0u);
  EXPECT_EQ(progress.back(), '\n');
  EXPECT_EQ(sorvani::testing::read_text(project / "session.json"), before);
  EXPECT_FALSE(std::filesystem::exists(project / "session.before-arrange.json"));
  EXPECT_FALSE(std::filesystem::exists(project / ".cache"));
  std::fclose(out);
  std::fclose(err);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    out = std::tmpfile();
    err = std::tmpfile();
    ASSERT_TRUE(app::run_arrange_command(project, false, {out, err}).ok());
    const std::string report = read_stream(out);
    EXPECT_NE(report.find(app::arrangement_written_line(backup_path(project)) + "\n"), std::string::npos);
    std::fclose(out);
    std::fclose(err);
    // The backup keeps the session from before the first run.
    EXPECT_EQ(sorvani::testing::read_text(backup_path(project)), before);
    Result<Session> saved = project::load_session(project);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->sections.size(), 3u);
    std::optional<Arrangement> record = load_arrangement(project);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->repeats.size(), 1u);
  }
  // Python's own reader takes the record.
  const auto python = sorvani::testing::run_program_output(
      {"/usr/bin/python3", "-c",
       "import json,sys; a=json.load(open(sys.argv[1])); print(a['song_bars'], len(a['stems']))",
       arrangement_path(project).string()});
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, "40 4\n");
}

// input: a session (JSON). The run fails before any progress is told.
sorvani::testing::Outputs refused_run_case(const sorvani::testing::TextCase& c) {
  auto session = json::read_json_bytes<Session>(c.text("input"));
  if (!session) return {{"error", "unreadable: " + session.error().text() + "\n"}};
  int told = 0;
  Result<Arranged> done =
      arrange_session(std::move(session).value(), [&](double, std::string_view) { ++told; });
  if (done.ok()) return {{"error", "arranged\n"}};
  return {{"error", done.error().message + "\n"}, {"progress", std::to_string(told) + "\n"}};
}

SORVANI_TEXT_CASES(ArrangeRefusedRuns, "tests/daw/arrange/cases/refused", refused_run_case);

TEST(ArrangeSong, ATempoThatIsNotANumberCountsAsOneAndAnInfiniteOneMakesNoGrid) {
  EXPECT_EQ(bar_frames_of(48000, std::nan("")), 48000.0 * 240.0);
  EXPECT_EQ(bar_frames_of(48000, 0.5), 48000.0 * 240.0);
  Session s;
  s.sample_rate = 48000;
  s.tempo = INFINITY;
  s.tracks.resize(1);
  s.tracks[0].frames = 48000;
  EXPECT_FALSE(bar_grid(s).ok());
  s.tempo = std::nan("");
  Result<BarGrid> grid = bar_grid(s);
  ASSERT_TRUE(grid.ok());
  EXPECT_EQ(grid->stem_bars, 1u);
}

TEST(ArrangeSong, TheFirstUnreadableStemInTrackOrderNamesTheFailure) {
  TempFolder dir;
  ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "2", (dir / "ok.wav").string(), "synth", "4", "sine", "100"}));
  Session s;
  s.sample_rate = 48000;
  s.tempo = 120;
  for (const char* name : {"good", "first", "second"}) {
    Track t;
    t.id = name;
    t.name = name;
    t.file = std::string(name) == "good" ? (dir / "ok.wav").string() : (dir / (std::string(name) + ".wav")).string();
    t.frames = 192000;
    s.tracks.push_back(t);
  }
  // Three workers: the failing stems finish in any order.
  ArrangeOptions options;
  options.workers = 3;
  std::vector<double> fractions;
  Result<Arranged> done = arrange_session(s, [&](double f, std::string_view) { fractions.push_back(f); }, options);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message.rfind("track first: " + (dir / "first.wav").string() + ": ", 0), 0u)
      << done.error().message;

  // Without a reference: no matching, the fractions 0, 0.4, 0.95, 1.
  s.tracks.resize(1);
  fractions.clear();
  done = arrange_session(s, [&](double f, std::string_view) { fractions.push_back(f); }, options);
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.4, 0.95, 1.0}));
  EXPECT_TRUE(done->arrangement.reference.empty());
  EXPECT_EQ(done->arrangement.own_fit_median, 0.0);
  for (const Section& section : done->arrangement.sections) EXPECT_EQ(section.source, "stems");
}

}  // namespace
}  // namespace sorvani::arrange
