// Whole arrangements: a song made with sox from stems of known pattern
// whose record replays stem bars without one stem, through the command's
// course over a project folder; and the runs that must fail early. The
// sessions are written as session.json text, as a producer's are.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/arrange.h"
#include "base/json/value.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/grid.h"
#include "daw/arrange/service.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "swung_song.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::sox;
using sorvani::testing::TempFolder;

// Checks the arrange run end to end, with sox and python3 as outside programs that must be
// installed. Most tests write a session into a temporary project folder, run it through
// arrange_song_folder or the command, and compare the arrangement reported through the callback
// with what lands on disk. make_song and its known bar pattern feed the two successful whole-song
// tests, so changing a stem there moves the bar numbers, track order and clip frames both expect.
// The later tests use sessions that fail, or a single stem with no record.
constexpr std::uint64_t kSongBar = 96000;  // 120 BPM at 48 kHz: 2 s

// 32 bars of stems: a lead whose pitch changes every bar, a kick
// throughout, hats in bars 0-15 and a bass in bars 16-31. The record plays
// their sum, then bars 0-7 again without the hats (bars 32-39). Gives the
// session's text.
std::string make_song(const TempFolder& dir) {
  const std::vector<std::string> rate = {"-r", "48000", "-c", "2", "-b", "24"};
  const auto made = [&](std::string name, std::vector<std::string> effects) {
    // sox reads its arguments by position: -n is the null input, the format options apply to the
    // file named after them, and effects come last.
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), rate.begin(), rate.end());
    args.push_back((dir / name).string());
    args.insert(args.end(), effects.begin(), effects.end());
    return sox(args);
  };
  std::vector<std::string> lead;
  for (int b = 0; b < 32; ++b) {
    // A lone ":" ends one effects chain and starts the next, whose sound is added to the same
    // file. It goes between bars only, so bar 0 has none before it. Pitches climb from 200 Hz in
    // bar 0 to 200 + 37 * 31 = 1347 Hz in bar 31, so no two bars of the lead are alike.
    if (b > 0) lead.push_back(":");
    for (std::string w : std::vector<std::string>{"synth", "2", "sine", std::to_string(200 + 37 * b), "gain", "-14"}) lead.push_back(w);
  }
  // EXPECT rather than ASSERT throughout: ASSERT returns without a value, which a function giving
  // a string cannot do.
  EXPECT_TRUE(made("lead.wav", lead));
  // A tremolo of 2 Hz at full depth pulses once per beat at 120 BPM. 64 s are the 32 bars.
  EXPECT_TRUE(made("kick.wav", {"synth", "64", "sine", "55", "tremolo", "2", "100", "gain", "-8"}));
  EXPECT_TRUE(made("noise.wav", {"synth", "32", "whitenoise", "gain", "-14", "highpass", "800"}));
  EXPECT_TRUE(made("silence.wav", {"trim", "0", "32"}));
  EXPECT_TRUE(made("low.wav", {"synth", "32", "sine", "82", "gain", "-10"}));
  const auto at = [&](const char* name) { return (dir / name).string(); };
  // Given several inputs and no -m, sox joins them end to end. 32 s of each makes both hats and
  // bass 64 s long, as long as the lead and kick.
  EXPECT_TRUE(sox({at("noise.wav"), at("silence.wav"), at("hats.wav")}));
  EXPECT_TRUE(sox({at("silence.wav"), at("low.wav"), at("bass.wav")}));
  // With -m and no volumes sox scales every input by the number of inputs, which would put four
  // stems here at a quarter and two stems below at a half. The explicit 1 keeps the stems at their
  // own level in both. The gains leave room for the sum: in bars 16-31 kick, lead and bass peak at
  // about 0.40 + 0.20 + 0.32 = 0.92.
  EXPECT_TRUE(sox({"-m", "-v", "1", at("kick.wav"), "-v", "1", at("hats.wav"), "-v", "1", at("lead.wav"),
                   "-v", "1", at("bass.wav"), at("mix.wav")}));
  // 16 s are bars 0-7. The bass is left out too, but it is silent in those bars, so only the hats
  // are really missing.
  EXPECT_TRUE(sox({"-m", "-v", "1", at("kick.wav"), "-v", "1", at("lead.wav"), at("again.wav"), "trim",
                   "0", "16"}));
  EXPECT_TRUE(sox({at("mix.wav"), at("again.wav"), at("record.wav")}));
  const json::Value reference = song_reference(dir / "record.wav", 40 * kSongBar, 48000);
  const std::uint64_t frames = 32 * kSongBar;
  // The tracks are listed in another order than the arranged one, so the test can see them being
  // sorted.
  return song_session_text({song_track(dir.path(), "lead", "synth", frames),
                            song_track(dir.path(), "kick", "drums", frames),
                            song_track(dir.path(), "hats", "drums", frames),
                            song_track(dir.path(), "bass", "bass", frames)},
                           reference);
}

// A second call on the same folder replaces the session of the first.
std::filesystem::path song_project(const TempFolder& dir, const std::string& session_text) {
  const std::filesystem::path project = dir / "project";
  sorvani::testing::write_text(project / "session.json", session_text);
  return project;
}

struct FolderRun {
  Status status;
  // Stays empty when the run fails before it has an arrangement to report.
  std::optional<Arrangement> arrangement;  // as reported before any write
  std::vector<double> fractions;
};

FolderRun arrange_song_folder(const std::filesystem::path& project, bool dry_run, unsigned workers = 0) {
  FolderRun run;
  // Both callbacks write to run without a lock, so they count on being called one at a time,
  // whatever the number of workers.
  run.status = arrange_folder(
      project, dry_run, [&](double f, std::string_view) { run.fractions.push_back(f); }, workers,
      [&](const Arrangement& a) { run.arrangement = a; });
  return run;
}

// Bounds are half open: a section's end bar is the start bar of the next one.
std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds_of(const std::vector<Section>& sections) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bounds;
  for (const Section& s : sections) bounds.emplace_back(s.start_bar, s.end_bar);
  return bounds;
}

TEST(ArrangeSong, ARecordThatReplaysStemBarsArrangesAsARepeat) {
  TempFolder dir;
  const std::filesystem::path project = song_project(dir, make_song(dir));
  FolderRun done = arrange_song_folder(project, false);
  ASSERT_TRUE(done.status.ok()) << done.status.error().message;
  ASSERT_TRUE(done.arrangement.has_value());
  const Arrangement& a = *done.arrangement;
  EXPECT_EQ(a.stem_bars, 32u);
  EXPECT_EQ(a.song_bars, 40u);
  ASSERT_EQ(a.repeats.size(), 1u);
  const Repeat& repeat = a.repeats[0];
  EXPECT_EQ(repeat.record_bars, BarSpan(32, 40));
  EXPECT_EQ(repeat.source_bars, BarSpan(0, 8));
  EXPECT_EQ(repeat.absent, std::vector<std::string>{"hats"});
  // The bass is in neither list: it is silent in source bars 0-7, so its absence from the record
  // says nothing.
  EXPECT_EQ(repeat.present, (std::vector<std::string>{"lead", "kick"}));
  EXPECT_EQ(repeat.placed, (std::vector<std::string>{"lead", "kick"}));
  EXPECT_TRUE(a.unexplained.empty());
  // The change from hats to bass makes the bound at 16, the start of the replay the one at 32.
  EXPECT_EQ(bounds_of(a.sections),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 16}, {16, 32}, {32, 40}}));
  EXPECT_EQ(a.sections.back().source, "repeat");
  EXPECT_GT(a.own_fit_median, 0.99);
  ASSERT_EQ(a.reference.size(), 40u);
  ASSERT_EQ(a.stems.size(), 4u);
  EXPECT_EQ(a.stems[0].first, "hats");
  ASSERT_FALSE(done.fractions.empty());
  EXPECT_EQ(done.fractions.front(), 0.0);
  EXPECT_EQ(done.fractions.back(), 1.0);

  // Drums first (hats, then kick, both entering at 0, by name), then bass,
  // then the lead. The kick plays its own 32 bars, then bars 0-7 again at
  // 32-39; the hats only their own bars.
  auto saved = json::parse_value(sorvani::testing::read_text(project / "session.json"));
  ASSERT_TRUE(saved.ok());
  const json::Value::Array& tracks = saved.value().find("tracks")->as_array();
  std::vector<std::string> order;
  for (const json::Value& t : tracks) order.push_back(t.find("id")->as_string());
  EXPECT_EQ(order, (std::vector<std::string>{"hats", "kick", "bass", "lead"}));
  // Each clip as {start in the song, offset in the stem, length}, all in frames.
  const auto clips_of = [&](std::size_t i) {
    std::vector<std::vector<std::uint64_t>> clips;
    for (const json::Value& c : tracks[i].find("clips")->as_array()) {
      clips.push_back({c.find("start")->as_unsigned(), c.find("source")->as_unsigned(),
                       c.find("length")->as_unsigned()});
    }
    return clips;
  };
  // The second clip starts at 32 * 96000 = 3072000 and plays the stem from its frame 0 for 768000
  // frames.
  EXPECT_EQ(clips_of(1), (std::vector<std::vector<std::uint64_t>>{{0, 0, 32 * kSongBar},
                                                                   {32 * kSongBar, 0, 8 * kSongBar}}));
  // The hats' file is 32 bars long, but its silent second half gets no clip, and neither does the
  // replay.
  EXPECT_EQ(clips_of(0), (std::vector<std::vector<std::uint64_t>>{{0, 0, 16 * kSongBar}}));
}

std::string read_stream(std::FILE* f) {
  // The command leaves the stream at its end. Rewinding also makes it legal to read after writing.
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

TEST(ArrangeSong, TheCommandPrintsOnADryRunAndWritesOnARealOne) {
  TempFolder dir;
  const std::filesystem::path project = song_project(dir, make_song(dir));
  // Taken before any run: the dry run must leave this text in place, and both real runs must find
  // it in the backup.
  const std::string before = sorvani::testing::read_text(project / "session.json");

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(app::run_arrange_command(project, true, {out, err}).ok());
  const std::string printed = read_stream(out);
  EXPECT_NE(printed.find("  repeat: record 32-40 <- stems 0-8  fit "), std::string::npos) << printed;
  EXPECT_NE(printed.find("      absent hats\n"), std::string::npos) << printed;
  const std::string progress = read_stream(err);
  // rfind from position 0 tests for a prefix. The carriage return redraws the progress on one
  // line, which the final newline closes.
  EXPECT_EQ(progress.rfind("\r    0% reading the stems", 0), 0u);
  EXPECT_EQ(progress.back(), '\n');
  EXPECT_EQ(sorvani::testing::read_text(project / "session.json"), before);
  EXPECT_FALSE(std::filesystem::exists(project / "session.before-arrange.json"));
  EXPECT_FALSE(std::filesystem::exists(project / ".cache"));
  std::fclose(out);
  std::fclose(err);

  // The second run starts from a session that is already arranged. A backup taken anew each time
  // would then hold the arranged text.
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
    auto saved = json::parse_value(sorvani::testing::read_text(project / "session.json"));
    ASSERT_TRUE(saved.ok());
    // Still 3 after the second run: sections are replaced, not added to.
    EXPECT_EQ(saved.value().find("sections")->as_array().size(), 3u);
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
  TempFolder dir;
  const std::filesystem::path project = song_project(dir, c.text("input"));
  FolderRun run = arrange_song_folder(project, true);
  // A run that goes through gives a text of its own in place of an error message.
  if (run.status.ok()) return {{"error", "arranged\n"}};
  return {{"error", run.status.error().message + "\n"},
          {"progress", std::to_string(run.fractions.size()) + "\n"}};
}

SORVANI_TEXT_CASES(ArrangeRefusedRuns, "tests/daw/arrange/cases/refused", refused_run_case);

TEST(ArrangeSong, ATempoThatIsNotANumberCountsAsOne) {
  // A bar of four beats at 1 BPM lasts 240 s. The next line shows that tempos below one are raised
  // to it as well.
  EXPECT_EQ(bar_frames_of(48000, std::nan("")), 48000.0 * 240.0);
  EXPECT_EQ(bar_frames_of(48000, 0.5), 48000.0 * 240.0);
  EXPECT_EQ(bar_frames_of(48000, 120.0), 96000.0);
}

TEST(ArrangeSong, TheFirstUnreadableStemInTrackOrderNamesTheFailure) {
  TempFolder dir;
  ASSERT_TRUE(sox({"-n", "-r", "48000", "-c", "2", (dir / "good.wav").string(), "synth", "4", "sine", "100"}));
  std::vector<json::Value> tracks;
  // Only good.wav exists, so "first" and "second" both fail to open.
  for (const char* name : {"good", "first", "second"}) tracks.push_back(song_track(dir.path(), name, "", 192000));
  // Three workers: the failing stems finish in any order.
  FolderRun failed = arrange_song_folder(song_project(dir, song_session_text(tracks, std::nullopt)), true, 3);
  ASSERT_FALSE(failed.status.ok());
  // Only the track, the path and the separator are fixed; the reason after them is left open.
  EXPECT_EQ(failed.status.error().message.rfind("track first: " + (dir / "first.wav").string() + ": ", 0), 0u)
      << failed.status.error().message;

  // Without a reference: no matching, the fractions 0, 0.4, 0.95, 1.
  tracks.resize(1);
  FolderRun done = arrange_song_folder(song_project(dir, song_session_text(tracks, std::nullopt)), true, 3);
  ASSERT_TRUE(done.status.ok()) << done.status.error().message;
  EXPECT_EQ(done.fractions, (std::vector<double>{0.0, 0.4, 0.95, 1.0}));
  ASSERT_TRUE(done.arrangement.has_value());
  EXPECT_TRUE(done.arrangement->reference.empty());
  EXPECT_EQ(done.arrangement->own_fit_median, 0.0);
  // With no record there is nothing to find repeats in, so every section comes from the stems.
  for (const Section& section : done.arrangement->sections) EXPECT_EQ(section.source, "stems");
}

}  // namespace
}  // namespace sorvani::arrange
