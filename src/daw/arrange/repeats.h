#pragma once
// Repeats: for a run of record bars that replays consecutive stem bars,
// which stems play in it (present), have dropped out (absent) or cannot be
// told (undetermined); which get clips (placed); the clips that move their
// sounding stretches from the source bars to the record bars; and joining
// back-to-back repeats of the same source bars.

#include <cstdint>
#include <span>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

// Record bars [record, record + length) replay stem bars [source, source +
// length).
struct RepeatRun {
  std::uint64_t record = 0;
  std::uint64_t source = 0;
  std::uint64_t length = 0;
};

// What the matching works on: stem i is track i, clip list i and signal i.
// The clip lists and the bar table grow as repeats are placed.
struct StemTables {
  double bar_frames = 0.0;
  std::uint64_t stem_bars = 0;
  std::uint64_t song_bars = 0;
  std::span<const Track> tracks;
  std::span<const Signal> signals;  // the stems' decimated mid signals
  Signal record;                    // the record's
  std::span<const BarFlags> sounding;
  std::vector<std::vector<Clip>>* clips = nullptr;
  std::vector<std::vector<std::uint32_t>>* bar_stems = nullptr;
};

// Decides the stems of one run, places the clips of the placed ones and
// lists them in the record bars they now sound in.
Repeat place_repeat(const RepeatRun& run, StemTables& tables);

// The clips of one placed stem for a run: each stretch of consecutive
// source bars it sounds in (a silent bar splits a stretch), cut to the
// stem's own extent and moved to the record bars, added to `clips`.
void place_stem_clips(const RepeatRun& run, const StemExtent& track, const BarFlags& sounding,
                      double bar_frames, std::vector<Clip>& clips);

// Appends a clip to a track's list, or lengthens the last clip when the new
// one continues it within 2 frames on the time line and in the file.
void add_or_join_clip(std::vector<Clip>& clips, const Clip& clip);

// Back-to-back repeats of the same source bars become one, with the
// bar-weighted fit and the stem lists combined.
std::vector<Repeat> merge_repeats(std::vector<Repeat> repeats);

}  // namespace sorvani::arrange
