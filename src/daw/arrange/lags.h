#pragma once
// Where the record plays the stems at a distance that is no whole number
// of grid bars: an edit of one bar of 3/4 or 5/4 music, of half a bar or a
// beat, moves all that follows by part of a grid bar. Every stretch of the
// record and of the stem mix is marked by pairs of spectral peaks (a
// note's partial and one that follows it); a record bar's pairs are looked
// up among the mix's, and each pair found votes for the distance between
// the two. Rhythm alone would not do: drums repeat beat after beat, but
// the notes over them do not. The best voted distances are then settled
// to the block on the decimated signals, where the sound's phase tells
// them apart.

#include <cstdint>
#include <utility>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/frequency_bins.h"

namespace sorvani::arrange {

// A pair of spectral peaks, as a key, and the spectrum the first lies in.
struct Landmark {
  std::uint32_t key = 0;
  std::uint32_t at = 0;
};

// The landmarks of a decimated signal, by key.
std::vector<Landmark> landmarks_of(Signal decimated);

// Whether record bar r can play the stems at `lag` frames: its source
// starts no more than half a bar before the stems' first bar and at or
// before their last bar but one (the last, a part bar, is no source).
bool plays_a_source(std::uint64_t r, std::int64_t lag, double bar_frames, std::uint64_t stem_bars);

// Lags are frames: record frame f plays stem frame f − lag.
class LagSearch {
 public:
  LagSearch(Signal stem_mix, Signal record, double bar_frames, std::uint64_t stem_bars);

  // Up to `count` lags at which record bar r sounds like the stem mix, the
  // best first, each settled to a block (a multiple of 16 frames), none
  // that sounds less than half as like it as the best, and only lags at
  // which it plays a source.
  std::vector<std::int64_t> lags(std::uint64_t r, std::size_t count) const;

 private:
  // The correlation of record bar r with the mix `lag` frames earlier,
  // both summed `sum` blocks at a time, over the mix's norm.
  double score(std::uint64_t r, std::int64_t lag, std::int64_t sum) const;
  // The lag within `reach` of `centre`, in steps of `step` frames, that
  // scores best, and its score.
  std::pair<double, std::int64_t> best_near(std::uint64_t r, std::int64_t centre, std::int64_t reach,
                                            std::int64_t step, std::int64_t sum) const;

  Signal mix_;
  Signal record_;
  // Each value and the three after it, summed: the signals as the middle
  // step of settling a lag reads them.
  std::vector<float> mix_fours_;
  std::vector<float> record_fours_;
  double bar_frames_;
  std::uint64_t stem_bars_;
  std::vector<Landmark> mix_marks_;     // by key
  std::vector<Landmark> record_marks_;  // by spectrum
};

}  // namespace sorvani::arrange
