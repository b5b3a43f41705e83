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
      if (b - a > 0.5 * bar_frames) out.mostly.push_back(bar);
    }
  }
  return out;
}

std::vector<std::uint64_t> named_bars(const Arrangement& a) {
  std::vector<std::uint64_t> bars;
  for (const BarSpan& span : a.unexplained) {
    for (std::uint64_t b = span.first; b < span.second; ++b) bars.push_back(b);
  }
  return bars;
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
                          RecordMaking making = RecordMaking::spliced) {
  SwungSong song = make_swung_song(dir, spec, record, making);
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
  // Every bar that holds mostly foreign sound is named, and no other.
  const ForeignBars foreign = foreign_bars(song, a->bar_frames);
  EXPECT_EQ(named_bars(*a), foreign.mostly);
  for (const BarSpan& span : a->unexplained) {
    EXPECT_NE(report.find(fmt::format("  unexplained: record bars {}-{} ", span.first, span.second)),
              std::string::npos);
  }

  Result<Session> session = project::load_session(project);
  ASSERT_TRUE(session.ok()) << session.error().message;
  const render::RenderOutput render = render::render_session(*session, 0, song.record_frames, 0);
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

// The stem bars the music plays in record bar r: those of every piece that
// covers more than a quarter of it.
std::vector<std::uint64_t> music_sources(const SwungSong& song, double bar_frames, std::uint64_t r) {
  std::vector<std::uint64_t> sources;
  const double a = static_cast<double>(r) * bar_frames;
  const double b = a + bar_frames;
  for (const SwungSong::Placed& p : song.pieces) {
    const double covered = std::min(b, static_cast<double>(p.end)) - std::max(a, static_cast<double>(p.at));
    if (p.foreign || covered <= 0.25 * bar_frames) continue;
    const double shift = static_cast<double>(p.at) - static_cast<double>(p.from);
    const double source = static_cast<double>(r) - std::round(shift / bar_frames);
    if (source >= 0) sources.push_back(static_cast<std::uint64_t>(source));
  }
  return sources;
}

class ArrangementTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(ArrangementTable, TheArrangedSessionPlaysTheRecordOrTheReportSaysWhere) {
  const TableRow& row = GetParam();
  TempFolder dir;
  const std::filesystem::path project = dir / "project";
  const ArrangedSong arranged = arrange_song(dir.path(), project, row.spec, row.record, row.making);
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
  std::vector<std::uint64_t> expected_named = foreign.mostly;
  if (row.making == RecordMaking::other_song) {
    // Nothing of the record is these stems' sound: every bar that sounds
    // is named (a quiet one may be), and no repeat is made of the noise.
    const std::vector<std::uint64_t> named = named_bars(*a);
    float top = -150.0f;
    for (const BarStats& bar : a->reference) top = std::max(top, bar.rms_db);
    for (std::uint64_t r = 0; r < a->reference.size(); ++r) {
      const bool sounds = a->reference[r].rms_db > std::max(-60.0f, top - 50.0f);
      const bool is_named = std::find(named.begin(), named.end(), r) != named.end();
      if (sounds) EXPECT_TRUE(is_named) << "record bar " << r;
      if (!(a->reference[r].peak_db > -90.0f)) EXPECT_FALSE(is_named) << "silent record bar " << r;
    }
    EXPECT_TRUE(a->repeats.empty());
    EXPECT_NE(report.find("  the stems do not make this record"), std::string::npos);
  } else if (row.making == RecordMaking::rerendered) {
    // Rendered again, a stem's notes land on other sample phases: its bars
    // may fit too little for their sound to count as explained, but only
    // bars the repeats play.
    for (std::uint64_t bar : named_bars(*a)) {
      EXPECT_TRUE(std::any_of(a->repeats.begin(), a->repeats.end(), [&](const Repeat& rep) {
        return bar >= rep.record_bars.first && bar < rep.record_bars.second;
      })) << "named bar " << bar;
    }
  } else {
    EXPECT_EQ(named_bars(*a), expected_named);
  }
  for (const BarSpan& span : a->unexplained) {
    EXPECT_NE(report.find(fmt::format("  unexplained: record bars {}-{} ", span.first, span.second)),
              std::string::npos);
  }

  const render::RenderOutput render = render::render_session(*session, 0, song.record_frames, 0);
  std::vector<Span> skipped = fade_spans(*session);
  skipped.insert(skipped.end(), foreign.touched.begin(), foreign.touched.end());
  const Residual residual = largest_residual(render.samples, record, skipped);
  std::printf("[ residual ] %s %.1f dBFS at bar %.2f; placed fit %.4f\n", row.id, residual.db,
              static_cast<double>(residual.frame) / a->bar_frames, a->placed_fit);
  if (row.making == RecordMaking::spliced) {
    EXPECT_LT(residual.db, kNullDb) << "at frame " << residual.frame << ", bar "
                                    << static_cast<double>(residual.frame) / a->bar_frames;
  }
  if (row.making == RecordMaking::mastered || row.making == RecordMaking::rerendered) {
    for (std::uint64_t r = 0; r < record_bars; ++r) {
      const std::vector<std::uint64_t> sources = music_sources(song, a->bar_frames, r);
      const std::optional<std::uint64_t> played = arranged_source(*a, r);
      EXPECT_TRUE(played && std::find(sources.begin(), sources.end(), *played) != sources.end())
          << "record bar " << r << " plays " << (played ? std::to_string(*played) : "nothing")
          << "; the music's: " << ::testing::PrintToString(sources);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, ArrangementTable, ::testing::ValuesIn(table_rows()),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace sorvani::arrange
