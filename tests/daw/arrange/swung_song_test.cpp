// Arranging songs whose truth is known: the stems of a swung song whose
// first beat is away from frame 0, and records a producer edited from
// their sum (a section played again inside the stems' length, another past
// their end, sound no stem holds). Through the command, then the render of
// the arranged session against the record: it must cancel it to below
// -90 dBFS everywhere but in the 3 ms fades at cut clip edges, and the
// report must name every bar it could not explain.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/arrange.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/grid.h"
#include "daw/project/session_file.h"
#include "daw/render/session_render.h"
#include "daw/render/voice.h"
#include "records/session.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "swung_song.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::TempFolder;

constexpr double kNullDb = -90.0;

std::string stream_text(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

struct Span {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// The fades at the cut edges of every clip the render plays.
std::vector<Span> fade_spans(const Session& session) {
  const std::uint64_t fade = std::max<std::uint64_t>(1, std::uint64_t{session.sample_rate} * 3 / 1000);
  std::vector<Span> spans;
  for (const Track& track : session.tracks) {
    for (const render::ClipSpan& clip : render::plan_clips(track)) {
      const std::uint64_t j = std::max<std::uint64_t>(1, std::min(fade, clip.length / 2));
      if (clip.fade_in) spans.push_back({clip.start, clip.start + j});
      if (clip.fade_out) spans.push_back({clip.start + clip.length - j, clip.start + clip.length});
    }
  }
  return spans;
}

bool inside(const std::vector<Span>& spans, std::uint64_t frame) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return frame >= s.from && frame < s.to; });
}

struct Residual {
  double db = -400.0;
  std::uint64_t frame = 0;
};

// The largest sample of render minus record, in dBFS, outside `skipped`.
Residual largest_residual(const std::vector<float>& render, const std::vector<float>& record,
                          const std::vector<Span>& skipped) {
  Residual worst;
  double largest = 0.0;
  const std::size_t frames = std::max(render.size(), record.size()) / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t i = 2 * f + c;
      const double d = std::fabs((i < render.size() ? render[i] : 0.0f) - (i < record.size() ? record[i] : 0.0f));
      if (d > largest && !inside(skipped, f)) {
        largest = d;
        worst.frame = f;
      }
    }
  }
  worst.db = 20.0 * std::log10(std::max(largest, 1e-20));
  return worst;
}

// The grid bars of the record that hold foreign sound at all, and those
// that hold mostly foreign sound.
struct ForeignBars {
  std::vector<Span> touched;  // frames of whole bars
  std::vector<std::uint64_t> some;
  std::vector<std::uint64_t> mostly;
};

ForeignBars foreign_bars(const SwungSong& song, double bar_frames) {
  ForeignBars out;
  for (const auto& [from, to] : song.foreign) {
    const auto first = static_cast<std::uint64_t>(std::floor(static_cast<double>(from) / bar_frames));
    const auto end = static_cast<std::uint64_t>(std::ceil(static_cast<double>(to) / bar_frames));
    out.touched.push_back({static_cast<std::uint64_t>(std::llround(static_cast<double>(first) * bar_frames)),
                           static_cast<std::uint64_t>(std::llround(static_cast<double>(end) * bar_frames))});
    for (std::uint64_t bar = first; bar < end; ++bar) {
      const double a = std::max(static_cast<double>(from), static_cast<double>(bar) * bar_frames);
      const double b = std::min(static_cast<double>(to), static_cast<double>(bar + 1) * bar_frames);
      out.some.push_back(bar);
      if (b - a > 0.5 * bar_frames) out.mostly.push_back(bar);
    }
  }
  return out;
}

// Every bar that holds mostly foreign sound is named, one that holds some
// may be, and no other.
void expect_named_where_foreign(const std::vector<std::uint64_t>& named, const ForeignBars& foreign) {
  for (std::uint64_t bar : foreign.mostly) {
    EXPECT_NE(std::find(named.begin(), named.end(), bar), named.end()) << "bar " << bar << " is not named";
  }
  for (std::uint64_t bar : named) {
    EXPECT_NE(std::find(foreign.some.begin(), foreign.some.end(), bar), foreign.some.end())
        << "bar " << bar << " is named";
  }
}

// The frames the arranged session plays, and the record's beyond them.
std::uint64_t session_end(const Session& session, std::uint64_t record_frames) {
  std::uint64_t end = record_frames;
  for (const Track& track : session.tracks) {
    for (const Clip& clip : track.clips) end = std::max(end, clip.start + clip.length);
  }
  return end;
}

// The bars the report names: those it did not explain and those it is
// not sure of.
std::vector<std::uint64_t> named_bars(const Arrangement& a) {
  std::vector<std::uint64_t> bars;
  for (const auto* spans : {&a.unexplained, &a.uncertain}) {
    for (const BarSpan& span : *spans) {
      for (std::uint64_t b = span.first; b < span.second; ++b) bars.push_back(b);
    }
  }
  std::sort(bars.begin(), bars.end());
  return bars;
}

std::size_t lines_starting(const std::string& report, const std::string& start) {
  std::size_t count = 0;
  for (std::size_t at = report.find(start); at != std::string::npos; at = report.find(start, at + 1)) {
    if (at == 0 || report[at - 1] == '\n') ++count;
  }
  return count;
}

// The report names exactly the bars the arrangement did not explain or is
// not sure of, a line a span, and says once where it matched by likeness.
void expect_report_names(const Arrangement& a, const std::string& report) {
  for (const BarSpan& span : a.unexplained) {
    EXPECT_NE(report.find(fmt::format("\n  unexplained: record bars {}-{} ", span.first, span.second)),
              std::string::npos);
  }
  for (const BarSpan& span : a.uncertain) {
    EXPECT_NE(report.find(fmt::format("\n  uncertain: record bars {}-{} ", span.first, span.second)),
              std::string::npos);
  }
  EXPECT_EQ(lines_starting(report, "  unexplained: "), a.unexplained.size());
  EXPECT_EQ(lines_starting(report, "  uncertain: "), a.uncertain.size());
  EXPECT_EQ(lines_starting(report, "  matched by likeness"), a.likeness.empty() ? 0u : 1u);
}

// The distance, in frames, at which a clip plays its track's file.
std::int64_t clip_shift(const Track& track, const Clip& clip) {
  return static_cast<std::int64_t>(clip.start) - static_cast<std::int64_t>(clip.source + track.offset);
}

// Every repeat is played by clips of its placed stems, moved by about the
// distance of its record and source bars (a repeat moved by part of a bar
// names the source bar that holds the middle of its record bars' sound),
// and begins where a clip cuts.
void expect_repeats_played(const Arrangement& a, const Session& session) {
  for (const Repeat& rep : a.repeats) {
    SCOPED_TRACE(fmt::format("repeat of record bars {}-{}", rep.record_bars.first, rep.record_bars.second));
    EXPECT_FALSE(rep.placed.empty());
    const double distance = (static_cast<double>(rep.record_bars.first) - rep.source_bars.first) * a.bar_frames;
    const double length = (static_cast<double>(rep.source_bars.second) - rep.source_bars.first) * a.bar_frames;
    const double begins = rep.record_bars.first * a.bar_frames;
    bool played = false, cut = false;
    for (const Track& track : session.tracks) {
      const bool placed = std::find(rep.placed.begin(), rep.placed.end(), track.id) != rep.placed.end();
      for (const Clip& clip : track.clips) {
        const double start = static_cast<double>(clip.start);
        const double end = start + static_cast<double>(clip.length);
        cut = cut || std::fabs(start - begins) <= 0.5 * a.bar_frames || std::fabs(end - begins) <= 0.5 * a.bar_frames;
        if (!placed || end <= begins || start >= rep.record_bars.second * a.bar_frames) continue;
        // The stems' own clips play them where they lie; merged repeats
        // play their source again, a source length further.
        if (std::abs(clip_shift(track, clip)) <= 24) continue;
        const double moved = static_cast<double>(clip_shift(track, clip)) - distance;
        const double whole = std::round(moved / std::max(length, 1.0));
        played = played || (whole >= 0 && std::fabs(moved - whole * length) <= 0.51 * a.bar_frames);
      }
    }
    EXPECT_TRUE(played) << "no clip plays it";
    EXPECT_TRUE(cut || rep.record_bars.first == 0) << "no clip cuts where it begins";
  }
}

// Where a spliced record switches from one piece to the next, some clip
// starts or ends within 1 ms of the switch.
void expect_cuts_at_switches(const SwungSong& song, const Session& session) {
  const auto ms = static_cast<std::int64_t>(session.sample_rate / 1000);
  const auto shift = [](const SwungSong::Placed& p) {
    return static_cast<std::int64_t>(p.at) - static_cast<std::int64_t>(p.from);
  };
  for (std::size_t k = 1; k < song.pieces.size(); ++k) {
    const SwungSong::Placed& before = song.pieces[k - 1];
    const SwungSong::Placed& piece = song.pieces[k];
    // A piece that goes on where the one before stops in the stems is no
    // switch.
    if (piece.foreign || before.foreign || std::abs(shift(piece) - shift(before)) <= 2) continue;
    const auto at = static_cast<std::int64_t>(piece.at);
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (const Track& track : session.tracks) {
      for (const Clip& clip : track.clips) {
        for (const std::uint64_t edge : {clip.start, clip.start + clip.length}) {
          nearest = std::min(nearest, std::abs(static_cast<std::int64_t>(edge) - at));
        }
      }
    }
    EXPECT_LE(nearest, ms) << "the record switches at frame " << at;
  }
}

struct ArrangedSong {
  SwungSong song;
  std::string report;
  std::optional<Arrangement> arrangement;  // none when the command failed
};

// Makes the song in `dir`, writes its session into `project` and arranges
// it with the command: its report and the arrangement it wrote.
ArrangedSong arrange_song(const std::filesystem::path& dir, const std::filesystem::path& project,
                          const SwungSongSpec& spec, const std::vector<RecordPiece>& record,
                          RecordMaking making = RecordMaking::spliced, std::uint64_t lead_in = 0) {
  SwungSong song = make_swung_song(dir, spec, record, making, lead_in);
  sorvani::testing::write_text(project / "session.json", song.session_text);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const Status arranged = app::run_arrange_command(project, false, {out, err});
  ArrangedSong done{std::move(song), stream_text(out), std::nullopt};
  stream_text(err);
  EXPECT_TRUE(arranged.ok()) << arranged.error().message;
  if (arranged.ok()) done.arrangement = load_arrangement(project);
  return done;
}

struct SongCase {
  const char* id;
  const char* name;
  SwungSongSpec spec;
  std::vector<RecordPiece> record;
  // The record bars the arrangement takes as repeats, and of which stem bars.
  std::vector<std::pair<BarSpan, BarSpan>> repeats;
};

const std::vector<SongCase>& song_cases() {
  static const std::vector<SongCase> cases = {
      {"RepeatsInsideAndPast", "drop 1 again in place of the break, then drop 2 and the outro again past the stems",
       SwungSongSpec{87.0, 48000, 19200},
       {{0, 24}, {16, 24}, {32, 48}, {32, kStemsEnd}},
       {{{24, 32}, {16, 24}}, {{48, 64}, {32, 48}}}},
      {"ForeignSound", "sound no stem holds inside the stems and past them, drop 1 again in place of the outro",
       SwungSongSpec{87.0, 48000, 19200},
       {{0, 16}, {16, 19, true}, {19, 40}, {16, 24}, {0, 2, true}, {40, kStemsEnd}},
       {{{40, 48}, {16, 24}}, {{50, 58}, {40, 48}}}},
  };
  return cases;
}

class SwungSongArrangement : public ::testing::TestWithParam<SongCase> {};

TEST_P(SwungSongArrangement, TheArrangedSessionPlaysTheRecord) {
  const SongCase& c = GetParam();
  SCOPED_TRACE(c.name);
  TempFolder dir;
  const std::filesystem::path project = dir / "project";
  const ArrangedSong arranged = arrange_song(dir.path(), project, c.spec, c.record);
  const SwungSong& song = arranged.song;
  const std::string& report = arranged.report;
  const std::optional<Arrangement>& a = arranged.arrangement;
  ASSERT_TRUE(a.has_value()) << report;
  SCOPED_TRACE(report);

  std::vector<std::pair<BarSpan, BarSpan>> repeats;
  for (const Repeat& r : a->repeats) repeats.emplace_back(r.record_bars, r.source_bars);
  EXPECT_EQ(repeats, c.repeats);
  const ForeignBars foreign = foreign_bars(song, a->bar_frames);
  expect_named_where_foreign(named_bars(*a), foreign);
  for (const BarSpan& span : a->unexplained) {
    EXPECT_NE(report.find(fmt::format("  unexplained: record bars {}-{} ", span.first, span.second)),
              std::string::npos);
  }

  Result<Session> session = project::load_session(project);
  ASSERT_TRUE(session.ok()) << session.error().message;
  // Rendered whole: what the session plays past the record's end is no
  // part of it.
  const render::RenderOutput render = render::render_session(*session, 0, session_end(*session, song.record_frames), 0);
  std::vector<Span> skipped = fade_spans(*session);
  skipped.insert(skipped.end(), foreign.touched.begin(), foreign.touched.end());
  const Residual residual = largest_residual(render.samples, read_stereo(dir / "record.wav"), skipped);
  EXPECT_LT(residual.db, kNullDb) << "at frame " << residual.frame << ", bar "
                                  << static_cast<double>(residual.frame) / a->bar_frames;
}

INSTANTIATE_TEST_SUITE_P(, SwungSongArrangement, ::testing::ValuesIn(song_cases()),
                         [](const auto& info) { return std::string(info.param.id); });

// The table of records a producer's would be, on songs with their reverb,
// other tunes, tempos, first beats and metres than the cases above.
struct TableRow {
  const char* id;
  SwungSongSpec spec;
  std::vector<RecordPiece> record;
  RecordMaking making = RecordMaking::spliced;
  double lead_in_seconds = 0.0;  // of silence before the record's first piece
};

SwungSongSpec table_song(double tempo, double first_beat_seconds, int tune, int beats = 4, bool swing = true) {
  SwungSongSpec spec;
  spec.tempo = tempo;
  spec.first_beat = static_cast<std::uint64_t>(std::llround(first_beat_seconds * spec.rate));
  spec.bars = 24;
  spec.beats = beats;
  spec.swing = swing;
  spec.reverb = true;
  spec.tune = tune;
  return spec;
}

// What the rows above keep alike, varied: the programs of bass, lead and
// pad, the notes' velocities and ghost notes, the song's length, the
// sample rate, and which stems it has.
struct Variation {
  std::array<int, 3> programs;
  std::uint32_t seed = 0;
  std::uint64_t bars = 24;
  std::uint32_t rate = 48000;
  std::vector<std::string> only = {};
};

SwungSongSpec varied_song(double tempo, double first_beat_seconds, int tune, int beats, bool swing,
                          const Variation& v) {
  SwungSongSpec spec = table_song(tempo, first_beat_seconds, tune, beats, swing);
  spec.rate = v.rate;
  spec.first_beat = static_cast<std::uint64_t>(std::llround(first_beat_seconds * spec.rate));
  spec.programs = v.programs;
  spec.seed = v.seed;
  spec.bars = v.bars;
  spec.only = v.only;
  return spec;
}

// The song with a shaker over its second drop, which else plays the
// first's notes.
SwungSongSpec with_shaker_drop(SwungSongSpec spec) {
  spec.shaker_drop = true;
  return spec;
}

// Music beats: bar `bar` and `beats` more.
RecordPiece beats_piece(std::uint64_t from, int from_beats, std::uint64_t to, int to_beats) {
  return RecordPiece{from, to, false, from_beats, to_beats};
}

const std::vector<TableRow>& table_rows() {
  static const std::vector<TableRow> rows = {
      {"RepeatInsideThenOn", table_song(122, 0.25, 1), {{0, 16}, {8, 16}, {20, kStemsEnd}}},
      {"OneBarDropped", table_song(87, 0.4, 2), {{0, 13}, {14, kStemsEnd}}},
      {"SecondDropTwice", table_song(122, 0.5, 3), {{0, 20}, {16, 20}, {20, kStemsEnd}}},
      {"SwitchInsideABarPastTheStems", table_song(122, 0.6, 1), {{0, 24}, {8, 16}}},
      {"PlainSum", table_song(87, 0.55, 4), {{0, kStemsEnd}}},
      {"BlockRepeatPastTheEnd", table_song(87, 0.3, 2), {{0, 24}, {16, kStemsEnd}}},
      {"ForeignBar", table_song(122, 0.35, 3), {{0, 10}, {10, 11, true}, {11, kStemsEnd}}},
      {"ThreeFour", table_song(120, 0.3, 1, 3, false), {{0, 16}, {8, 16}, {16, kStemsEnd}}},
      {"Swing", table_song(87, 0.45, 4), {{0, 12}, {4, 12}, {12, kStemsEnd}}},
      {"Mastered", table_song(122, 0.3, 2), {{0, 16}, {8, 16}, {16, kStemsEnd}}, RecordMaking::mastered},
      {"Rerendered", table_song(87, 0.4, 3), {{0, 16}, {8, 12}, {16, kStemsEnd}}, RecordMaking::rerendered},
      {"StemsOfAnotherSong", table_song(122, 0.3, 1), {{0, kStemsEnd}}, RecordMaking::other_song},
      // Edits that move the music by part of a grid bar of four beats.
      {"ThreeFourOneBarTwice", varied_song(120.5, 0.21, 2, 3, false, {{33, 0, 48}, 11, 18}),
       {{0, 6}, {5, kStemsEnd}}},
      {"FiveFourTwoBarsNearStart", varied_song(104, 0.47, 3, 5, true, {{32, 11, 89}, 5, 12}),
       {{0, 4}, {2, kStemsEnd}}},
      {"FiveFourPastTheEnd", varied_song(97, 0.12, 1, 5, false, {{38, 24, 16}, 0, 18}), {{0, 18}, {3, 11}}},
      {"HalfABarTwice", varied_song(122, 0.28, 4, 4, true, {{34, 81, 49}, 3, 18}),
       {{0, 9}, beats_piece(8, 2, 9, 0), {9, kStemsEnd}}},
      {"OneBeatDropped", varied_song(116, 0.62, 0, 4, false, {{38, 4, 16}, 9, 18, 44100}),
       {{0, 10}, beats_piece(10, 1, kStemsEnd, 0)}},
      {"SixEightBarTwice", varied_song(141, 0.9, 3, 6, false, {{32, 46, 48}, 17, 12, 48000, {"kick", "hats", "bass", "pad"}}),
       {{0, 7}, {6, kStemsEnd}}},
      {"CutBetweenBlocks", varied_song(122 * 1.083, 0.37, 2, 4, true, {{39, 80, 50}, 21, 24}),
       {{0, 16}, {8, 16}, {20, kStemsEnd}}},
      // Two repeats of 3/4 bars: the bar of the first switch is taken for
      // a passage of its own at first.
      {"ThreeFourTwoRepeats", varied_song(137, 0.33, 4, 3, false, {{39, 11, 52}, 19, 18}),
       {{0, 12}, {9, 12}, {12, 18}, {15, 18}}},
      // Half a bar played twice, then a repeat past the end: a square lead
      // a few frames off its lag reads as absent.
      {"HalfABarThenPastTheEnd", varied_song(143, 0.08, 4, 4, false, {{35, 80, 48}, 51, 24}),
       {{0, 8}, beats_piece(7, 2, 8, 0), {8, 20}, {12, kStemsEnd}}},
      // Three beats dropped at 44.1 kHz: the record ends before the stems.
      {"ThreeBeatsDropped", varied_song(121, 0.41, 2, 4, true, {{38, 11, 48}, 81, 18, 44100}),
       {{0, 6}, beats_piece(6, 3, kStemsEnd, 0)}},
      // A bar of sound no stem holds, across two grid bars.
      {"ForeignBarAcrossTwo", varied_song(125, 0.55, 0, 4, true, {{32, 4, 48}, 33, 18}),
       {{0, 9}, {9, 10, true}, {10, kStemsEnd}}},
      // Edited in its fourth 5/4 bar, four stems: few bars play their own.
      {"FiveFourEditedEarly",
       varied_song(93, 0.33, 1, 5, true, {{39, 24, 48}, 107, 12, 48000, {"kick", "snare", "bass", "lead"}}),
       {{0, 3}, {2, kStemsEnd}}},
      {"MasteredFiveFour", varied_song(108, 0.14, 2, 5, false, {{32, 0, 48}, 43, 12}), {{0, 7}, {5, kStemsEnd}},
       RecordMaking::mastered},
      // Mastered as the stems play it: the stems' own bars stand.
      {"MasteredPlainSum", varied_song(118.6, 0.23, 3, 4, true, {{34, 82, 48}, 59, 18}), {{0, kStemsEnd}},
       RecordMaking::mastered},
      {"MasteredThreeFour", varied_song(101, 0.52, 4, 3, true, {{33, 0, 89}, 8, 18}), {{0, 8}, {6, kStemsEnd}},
       RecordMaking::mastered},
      // Records rendered again from the edited MIDI.
      {"RerenderedSecondDropTwice", varied_song(87, 0.44, 1, 4, true, {{38, 81, 16}, 13, 24}),
       {{0, 20}, {16, 20}, {20, kStemsEnd}}, RecordMaking::rerendered},
      {"RerenderedInsideThenOn", varied_song(122 * 1.083, 0.3, 3, 4, true, {{33, 80, 48}, 2, 24}),
       {{0, 16}, {8, 16}, {20, kStemsEnd}}, RecordMaking::rerendered},
      {"RerenderedInsideThenOnAt122", varied_song(122, 0.58, 0, 4, false, {{32, 0, 89}, 6, 24}),
       {{0, 16}, {8, 16}, {20, kStemsEnd}}, RecordMaking::rerendered},
      {"RerenderedOutroAfterTheDrop", varied_song(94, 0.16, 2, 4, true, {{39, 82, 52}, 4, 24}),
       {{0, 24}, {20, kStemsEnd}}, RecordMaking::rerendered},
      {"TwoSwitchesInsideBars", varied_song(109, 0.52, 2, 4, true, {{34, 87, 50}, 41, 18}),
       {{0, 6}, beats_piece(5, 2, 10, 0), beats_piece(10, 1, kStemsEnd, 0)}},
      {"RepeatSlippedFortyFrames", varied_song(126, 0.36, 3, 4, true, {{38, 81, 89}, 8, 18}),
       {{0, 12}, {8, 12, false, 0, 0, 40}, {12, kStemsEnd}}},
      {"OwnBarsSlippedFromBarEight", varied_song(114, 0.44, 1, 4, true, {{35, 62, 50}, 52, 18}),
       {{0, 8}, {8, kStemsEnd, false, 0, 0, 17}}},
      {"StartsABeatInAndSlipped", varied_song(133, 0.1, 2, 4, false, {{39, 80, 89}, 15, 12, 44100}),
       {{0, kStemsEnd, false, 1, 0, 777}}},
      {"UnevenTempoHalfABarAt441", varied_song(113.7, 0.33, 3, 4, false, {{33, 80, 89}, 0, 18, 44100}),
       {{0, 9}, beats_piece(8, 2, kStemsEnd, 0)}},
      {"EndsInsideABarThenABeatOn", varied_song(96, 0.45, 4, 4, true, {{33, 0, 48}, 19, 18}),
       {{0, 9, false, 0, 2}, beats_piece(12, 1, kStemsEnd, 0)}},
      {"ThreeFourRepeatFromABeatIn", varied_song(101, 0.2, 1, 3, false, {{32, 49, 89}, 3, 18}),
       {{0, 18}, {5, 9, false, 1, 0}}},
      {"MasteredShakerDrop", with_shaker_drop(varied_song(112, 0.22, 1, 4, true, {{39, 80, 48}, 0, 24})),
       {{0, 16}, {8, 12}, {20, kStemsEnd}}, RecordMaking::mastered},
      {"MasteredHalfABar", varied_song(117, 0.38, 0, 4, true, {{37, 81, 50}, 23, 18}),
       {{0, 9}, beats_piece(8, 2, kStemsEnd, 0)}, RecordMaking::mastered},
      {"ShorterThanTheStems", varied_song(124, 0.27, 2, 4, false, {{32, 82, 89}, 31, 18}), {{0, 6}, {10, 15, false, 0, 3}}},
      {"SilenceBeforeTheRecord", varied_song(99, 0.41, 3, 4, true, {{38, 80, 52}, 12, 18}), {{0, kStemsEnd}},
       RecordMaking::spliced, 2.0},
      {"SilenceBeforeAnEditedRecord", varied_song(138, 0.13, 1, 4, false, {{36, 87, 48}, 44, 18, 44100}),
       {{0, 8}, {4, kStemsEnd}}, RecordMaking::spliced, 2.0},
      {"MasteredStartsInsideTheFirstBar", varied_song(129, 0.15, 3, 4, true, {{39, 87, 52}, 66, 18, 44100}),
       {beats_piece(0, 2, kStemsEnd, 0)}, RecordMaking::mastered},
      {"TwelveEightHalfABar", varied_song(222, 0.21, 0, 12, false, {{35, 82, 50}, 14, 12}),
       {{0, 5}, beats_piece(4, 6, kStemsEnd, 0)}},
      {"SevenEightRepeatPastTheEnd", varied_song(190, 0.07, 2, 7, true, {{38, 73, 89}, 5, 12, 44100}), {{0, 12}, {3, 7}}},
      {"RerenderedShorterThanTheStems", varied_song(111, 0.3, 4, 4, true, {{36, 81, 48}, 2, 18}), {{0, 6}, {9, 14, false, 0, 2}},
       RecordMaking::rerendered},
      {"MasteredShorterThanTheStems", varied_song(131, 0.42, 0, 3, false, {{33, 80, 91}, 71, 18}), {{0, 7}, {10, 15, false, 0, 1}},
       RecordMaking::mastered},
      {"RerenderedFiveFourBeatDropped", varied_song(125, 0.33, 1, 5, true, {{39, 84, 89}, 0, 12}),
       {{0, 6}, beats_piece(6, 1, kStemsEnd, 0)}, RecordMaking::rerendered},
      {"EndsInsideABarBeforeTheStems", varied_song(106, 0.31, 3, 4, true, {{37, 80, 91}, 45, 18}), {{0, 12, false, 0, 2}}},
      {"MasteredEndsBeforeTheStems", varied_song(117.5, 0.48, 1, 4, false, {{34, 84, 48}, 9, 18}), {{0, 11, false, 0, 3}},
       RecordMaking::mastered},
      // Re-rendered over a second drop that adds only a shaker on the hats'
      // track to the first: what tells them apart lies above the bass and
      // the chords.
      {"RerenderedFirstDropForTheShakerDrop", with_shaker_drop(varied_song(119, 0.31, 2, 4, true, {{38, 81, 89}, 0, 24})),
       {{0, 16}, {8, 12}, {20, kStemsEnd}}, RecordMaking::rerendered},
      {"RerenderedShakerDropTwice", with_shaker_drop(varied_song(104, 0.5, 3, 4, false, {{34, 82, 50}, 0, 24})),
       {{0, 20}, {16, 20}, {20, kStemsEnd}}, RecordMaking::rerendered},
      // Lags a few frames apart, within what the matching takes for one.
      {"RepeatSlippedFifteenFrames", varied_song(126, 0.36, 3, 4, true, {{38, 81, 89}, 8, 18}),
       {{0, 12}, {8, 12, false, 0, 0, 15}, {12, kStemsEnd}}},
      {"RepeatsSlippedBothWaysAt441", varied_song(121.5, 0.26, 4, 4, false, {{33, 84, 91}, 36, 18, 44100}),
       {{0, 10}, {6, 10, false, 0, 0, -11}, {10, 14}, {10, kStemsEnd, false, 0, 0, 9}}},
      // Silence before an edited master: its lag is a bar and part of one
      // throughout.
      {"MasteredAfterSilence", varied_song(92, 0.5, 2, 3, false, {{34, 80, 48}, 27, 18}), {{0, 10}, {6, kStemsEnd}},
       RecordMaking::mastered, 2.0},
  };
  return rows;
}

// The stem bar the arrangement plays at record bar r: a repeat's, else its
// own inside the stems, else none.
std::optional<std::uint64_t> arranged_source(const Arrangement& a, std::uint64_t r) {
  for (const Repeat& rep : a.repeats) {
    if (r < rep.record_bars.first || r >= rep.record_bars.second) continue;
    const std::uint64_t length = rep.source_bars.second - rep.source_bars.first;
    return rep.source_bars.first + (r - rep.record_bars.first) % std::max<std::uint64_t>(length, 1);
  }
  if (r < a.stem_bars) return r;
  return std::nullopt;
}

// The stem bars the music plays in record bar r: every stem bar of which
// more than a quarter is played in it (a piece moved by part of a bar
// plays parts of two).
std::vector<std::uint64_t> music_sources(const SwungSong& song, double bar_frames, std::uint64_t r) {
  std::vector<std::uint64_t> sources;
  const double a = static_cast<double>(r) * bar_frames;
  const double b = a + bar_frames;
  for (const SwungSong::Placed& p : song.pieces) {
    const double from = std::max(a, static_cast<double>(p.at));
    const double to = std::min(b, static_cast<double>(p.end));
    if (p.foreign || to <= from) continue;
    const double shift = static_cast<double>(p.at) - static_cast<double>(p.from);
    for (auto s = static_cast<std::int64_t>(std::floor((from - shift) / bar_frames)); s * bar_frames < to - shift; ++s) {
      const double covered = std::min(to - shift, (s + 1) * bar_frames) - std::max(from - shift, s * bar_frames);
      if (s >= 0 && covered > 0.25 * bar_frames) sources.push_back(static_cast<std::uint64_t>(s));
    }
  }
  return sources;
}

class ArrangementTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(ArrangementTable, TheArrangedSessionPlaysTheRecordOrTheReportSaysWhere) {
  const TableRow& row = GetParam();
  TempFolder dir;
  const std::filesystem::path project = dir / "project";
  const auto lead_in = static_cast<std::uint64_t>(std::llround(row.lead_in_seconds * row.spec.rate));
  const ArrangedSong arranged = arrange_song(dir.path(), project, row.spec, row.record, row.making, lead_in);
  const SwungSong& song = arranged.song;
  const std::string& report = arranged.report;
  const std::optional<Arrangement>& a = arranged.arrangement;
  ASSERT_TRUE(a.has_value()) << report;
  SCOPED_TRACE(report);
  Result<Session> session = project::load_session(project);
  ASSERT_TRUE(session.ok()) << session.error().message;
  const std::vector<float> record = read_stereo(dir / "record.wav");
  const auto record_bars = static_cast<std::uint64_t>(static_cast<double>(song.record_frames) / a->bar_frames);

  const ForeignBars foreign = foreign_bars(song, a->bar_frames);
  const std::vector<std::uint64_t> named = named_bars(*a);
  expect_report_names(*a, report);
  expect_repeats_played(*a, *session);
  if (row.making == RecordMaking::other_song) {
    // Nothing of the record is these stems' sound: every bar that sounds
    // is named (a quiet one may be), and no repeat is made of the noise.
    float top = -150.0f;
    for (const BarStats& bar : a->reference) top = std::max(top, bar.rms_db);
    for (std::uint64_t r = 0; r < a->reference.size(); ++r) {
      const bool sounds = a->reference[r].rms_db > std::max(-60.0f, top - 50.0f);
      const bool is_named = std::find(named.begin(), named.end(), r) != named.end();
      if (sounds) {
        EXPECT_TRUE(is_named) << "record bar " << r;
      }
      if (!(a->reference[r].peak_db > -90.0f)) {
        EXPECT_FALSE(is_named) << "silent record bar " << r;
      }
    }
    EXPECT_TRUE(a->repeats.empty());
    EXPECT_NE(report.find("  the stems do not make this record"), std::string::npos);
  }

  // Rendered whole: what the session plays past the record's end is no
  // part of it.
  const render::RenderOutput render = render::render_session(*session, 0, session_end(*session, song.record_frames), 0);
  std::vector<Span> skipped = fade_spans(*session);
  skipped.insert(skipped.end(), foreign.touched.begin(), foreign.touched.end());
  const Residual residual = largest_residual(render.samples, record, skipped);
  std::printf("[ residual ] %s %.1f dBFS at bar %.2f; placed fit %.4f\n", row.id, residual.db,
              static_cast<double>(residual.frame) / a->bar_frames, a->placed_fit);
  if (row.making == RecordMaking::spliced) {
    // Spliced from the stems' samples, the record is played back sample for
    // sample: the arranged session cancels it, cut where it switches, and
    // the report names only the bars of foreign sound.
    expect_named_where_foreign(named, foreign);
    EXPECT_TRUE(a->likeness.empty());
    EXPECT_LT(residual.db, kNullDb) << "at frame " << residual.frame << ", bar "
                                    << static_cast<double>(residual.frame) / a->bar_frames;
    expect_cuts_at_switches(song, *session);
  }
  if (row.making == RecordMaking::mastered || row.making == RecordMaking::rerendered) {
    // Matched by likeness: every bar plays its music's source bar, or the
    // report names it; and it is sure of most.
    EXPECT_FALSE(a->likeness.empty());
    EXPECT_LE(4 * named.size(), record_bars) << ::testing::PrintToString(named);
    for (std::uint64_t r = 0; r < record_bars; ++r) {
      const std::vector<std::uint64_t> sources = music_sources(song, a->bar_frames, r);
      const std::optional<std::uint64_t> played = arranged_source(*a, r);
      const bool right = played && std::find(sources.begin(), sources.end(), *played) != sources.end();
      const bool is_named = std::find(named.begin(), named.end(), r) != named.end();
      EXPECT_TRUE(right || is_named) << "record bar " << r << " plays "
                                     << (played ? std::to_string(*played) : "nothing")
                                     << "; the music's: " << ::testing::PrintToString(sources);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, ArrangementTable, ::testing::ValuesIn(table_rows()),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace sorvani::arrange
