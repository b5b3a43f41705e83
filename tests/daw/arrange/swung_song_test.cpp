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
  const SwungSong song = make_swung_song(dir.path(), c.spec, c.record);
  const std::filesystem::path project = dir / "project";
  sorvani::testing::write_text(project / "session.json", song.session_text);

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const Status arranged = app::run_arrange_command(project, false, {out, err});
  const std::string report = stream_text(out);
  stream_text(err);
  ASSERT_TRUE(arranged.ok()) << arranged.error().message;
  SCOPED_TRACE(report);
  std::optional<Arrangement> a = load_arrangement(project);
  ASSERT_TRUE(a.has_value());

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

}  // namespace
}  // namespace sorvani::arrange
