/*
 * Turns a session's sample rate, tempo and track ends into counts of four-beat bars, or refuses
 * it. Sums and conversions to whole numbers stop at the largest 64-bit value instead of wrapping,
 * so an absurd length still looks large when it reaches the size checks. The order matters: the
 * bar length is checked before it divides the song's ends, and the counts are checked before the
 * grid is returned.
 */
#include "daw/arrange/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "daw/project/validate.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The test subtracts rather than adds, so it cannot overflow itself.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}

// A non-negative double as an unsigned count, saturating at the top.
std::uint64_t saturating_count(double value) {
  // Written as a negation so that a NaN gives 0 too.
  if (!(value > 0.0)) return 0;
  // The constant is 2^64, the first double too large for the type; converting it would be
  // undefined.
  if (value >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

double bar_frames_of(std::uint32_t sample_rate, double tempo) {
  // std::max would hand a NaN first argument straight back, so it is caught beforehand. At 48000
  // Hz and tempo 120 a bar is 48000 × 2 = 96000 frames.
  const double beats = std::isnan(tempo) ? 1.0 : std::max(tempo, 1.0);
  return static_cast<double>(sample_rate) * (240.0 / beats);
}

Result<BarGrid> bar_grid(const Session& session) {
  if (session.sample_rate == 0) {
    return fail(ErrorKind::refused,
                "the session's sample rate is 0; set the project's sample rate before arranging");
  }
  BarGrid grid;
  grid.bar_frames = bar_frames_of(session.sample_rate, session.tempo);
  std::uint64_t stem_end = 0;
  for (const Track& track : session.tracks) {
    stem_end = std::max(stem_end, saturating_add(track.offset, track.frames));
  }
  // An infinite tempo leaves no frames in a bar: no grid can be made.
  if (!(grid.bar_frames >= 1.0) || !std::isfinite(grid.bar_frames)) {
    return fail(ErrorKind::refused, "the session's tempo leaves no frames in a bar");
  }
  // A part bar of stems counts as a bar, one of the reference does not: with 96000 frames a bar,
  // an end at frame 200000 gives 3 stem bars but 2 reference bars.
  grid.stem_bars = saturating_count(std::ceil(static_cast<double>(stem_end) / grid.bar_frames));
  if (session.reference) {
    const std::uint64_t end = saturating_add(session.reference->offset, session.reference->frames);
    grid.reference_bars = saturating_count(std::floor(static_cast<double>(end) / grid.bar_frames));
  }
  grid.song_bars = std::max(grid.stem_bars, grid.reference_bars);
  if (grid.stem_bars == 0) return fail(ErrorKind::refused, "the session has no tracks");
  if (grid.song_bars > kMaxSongBars) {
    return fail(ErrorKind::refused,
                "the song would run to " + std::to_string(grid.song_bars) +
                    " bars at this tempo; an arrangement is at most " +
                    std::to_string(kMaxSongBars) + " bars (check the tempo and the tracks' lengths)");
  }
  // The measurement keeps one value per 16 frames of the song: the grid's
  // frames stay within the day of audio any session may hold.
  const double day = static_cast<double>(project::kMaxSessionSeconds) * session.sample_rate;
  // One bar of slack, since rounding up to whole bars can carry a session of just a day past it.
  if (static_cast<double>(grid.song_bars) * grid.bar_frames > day + grid.bar_frames) {
    return fail(ErrorKind::refused,
                "the song would run longer than a day at this tempo; check the tempo and the "
                "tracks' lengths");
  }
  return grid;
}

}  // namespace sorvani::arrange
