#pragma once
// Repeats: for a run of record bars that replays consecutive stem bars,
// which stems play in it (present), have dropped out (absent) or cannot be
// told (undetermined); which get clips (placed); the clips that move their
// sounding stretches from the source bars to the record bars; and joining
// back-to-back repeats of the same source bars.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

class LikenessFits;

// Record bars [record, record + length) replay stem bars [source, source +
// length): `lag` frames later than the stems play them (record frame f
// plays stem frame f − lag), or, without one, by the distance of the two
// bar lines. An edit of part of a grid bar moves the music by a lag that
// is no whole number of bars; `source` is then the stem bar that holds
// the middle of what the first record bar plays (source_bar_of).
struct RepeatRun {
  std::uint64_t record = 0;
  std::uint64_t source = 0;
  std::uint64_t length = 0;
  std::optional<std::int64_t> lag = std::nullopt;
};

// The distance of the run's record and source bar lines, in frames.
std::int64_t grid_lag(std::uint64_t record, std::uint64_t source, double bar_frames);

// The stem bar that holds the middle of what record bar r plays at `lag`
// frames (at a shift of whole bars, the bar that far back; a middle on a
// bar line goes to the later bar); past every bar when that lies before
// the stems' first.
std::uint64_t source_bar_of(std::uint64_t r, std::int64_t lag, double bar_frames);

// Whether the run plays its source at a lag other than its bar lines'.
bool off_grid(const RepeatRun& run, double bar_frames);

// The stem bars [first, end) that the run's source frames touch: its
// source bars, and, off the grid, the part bars on either side.
std::pair<std::uint64_t, std::uint64_t> touched_source_bars(const RepeatRun& run, double bar_frames);

// What the matching works on: stem i is track i, clip list i and signal i.
// The clip lists and the bar table grow as repeats are placed.
struct StemTables {
  double bar_frames = 0.0;
  std::uint64_t stem_bars = 0;
  std::uint64_t song_bars = 0;
  std::span<const Track> tracks;
  std::span<const Signal> signals;  // the stems' decimated mid signals
  Signal record;                    // the record's
  // The stems' and the record's bands above the decimated signals' reach
  // (BarMeasurement::high_bands); empty where not measured.
  std::span<const Signal> high_bands = {};
  Signal record_high_bands = {};
  std::uint64_t record_end = 0;     // the song frame the record ends at
  std::span<const BarFlags> sounding;
  std::span<const BarFlags> audible;  // per stem: the bar holds sound above -90 dBFS
  std::string_view record_file;       // the record's file, which plays from song frame record_offset
  std::uint64_t record_offset = 0;
  std::vector<std::vector<Clip>>* clips = nullptr;
  std::vector<std::vector<std::uint32_t>>* bar_stems = nullptr;
  // Set by the matching:
  Signal stem_mix;  // the sum of the stems' signals
  // Per bar inside the stems: the record plays something else there, so
  // the stems' own bar is not what the record holds at it. Empty: the
  // record follows the stems throughout.
  std::span<const std::uint8_t> diverging;
  // Per record bar: the record does not cancel against the stems there,
  // so it is matched by likeness (likeness.h), which `likeness` fits.
  std::span<const std::uint8_t> by_likeness = {};
  const LikenessFits* likeness = nullptr;
};

// Whether most of the run's record bars are matched by likeness.
bool matched_by_likeness(const RepeatRun& run, const StemTables& tables);

// Where a repeat starts and ends in the record, in frames: at its bars'
// lines, or where the record switches to it and away from it when that
// lies off them; and how far its clips move the stems' sound, in frames:
// the distance of its bars' lines, or the frame the record was edited at
// when that lies a few frames off it.
struct RunEdges {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int64_t shift = 0;
};

// The frames of the run's record bars.
RunEdges grid_edges(const RepeatRun& run, double bar_frames);

// A run's Repeat and the stems it places, in placed order.
struct JudgedRepeat {
  Repeat repeat;
  std::vector<std::size_t> placed;
};

// Decides, stem by stem, whether a run's stems play in it, and which are
// placed.
JudgedRepeat judge_repeat(const RepeatRun& run, const StemTables& tables);

// How well the stems sounding in the run's source bars, mixed with
// non-negative gains, explain its record bars.
double repeat_fit(const RepeatRun& run, const StemTables& tables);

// Places the clips of a judged run's placed stems between its edges and
// lists them in the record bars they now sound in. The stems' own sound is
// first taken out where the repeat lies inside them. The clips it placed
// (a clip that lengthens the one before counts).
std::size_t place_repeat(const RepeatRun& run, const RunEdges& edges, std::span<const std::size_t> placed,
                  StemTables& tables);

// Cuts frames [from, to) out of a track's clips, splitting a clip that
// spans them.
void cut_clips(std::vector<Clip>& clips, std::uint64_t from, std::uint64_t to);

// The clips of one placed stem for a run: each stretch of consecutive
// source bars it sounds in (`sounding`: a silent bar splits a stretch), the
// first and the last bounded by the run's edges, cut to the stem's own
// extent and moved to the record bars by the run's one shift, added to
// `clips`. How many it placed.
std::size_t place_stem_clips(const RepeatRun& run, const RunEdges& edges, const StemExtent& track,
                             const BarFlags& sounding, double bar_frames, std::vector<Clip>& clips);
// The same between the run's bar lines.
std::size_t place_stem_clips(const RepeatRun& run, const StemExtent& track, const BarFlags& sounding,
                             double bar_frames, std::vector<Clip>& clips);

// Puts a clip into a track's list, which stays in time order, or lengthens
// the clip before it when the new one continues that within 2 frames on
// the time line and in the file, at the same distance between the two.
void add_or_join_clip(std::vector<Clip>& clips, const Clip& clip);

// Back-to-back repeats of the same source bars become one, with the
// bar-weighted fit and the stem lists combined.
std::vector<Repeat> merge_repeats(std::vector<Repeat> repeats);

}  // namespace sorvani::arrange
