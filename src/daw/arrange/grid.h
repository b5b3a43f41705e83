#pragma once
// The song's bar grid, derived once from the session before any file is
// read: bars of four beats on the song's time line, counted from 0.

#include <cstdint>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

// The largest grid an arrangement takes: a longer one is a tempo or a
// length no song has, and its tables would not fit in memory.
inline constexpr std::uint64_t kMaxSongBars = 100000;

struct BarGrid {
  double bar_frames = 0.0;          // frames per bar; need not be whole
  std::uint64_t stem_bars = 0;      // bars the stems cover, rounded up
  std::uint64_t reference_bars = 0; // whole bars of the record
  std::uint64_t song_bars = 0;      // the larger of the two
};

// sample_rate × 240 ÷ max(tempo, 1); a tempo that is not a number counts
// as 1.
double bar_frames_of(std::uint32_t sample_rate, double tempo);

// The grid of the session. Fails, before anything is allocated, for a
// sample rate of 0, a session without tracks (or whose tracks all end at
// frame 0), and a grid larger than kMaxSongBars or longer than a day.
Result<BarGrid> bar_grid(const Session& session);

}  // namespace sorvani::arrange
