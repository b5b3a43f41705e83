#pragma once
// How alike a record bar and the stems at some lag sound, where the record
// was not spliced from the stems' samples (a master through its own
// equaliser and limiter, a bounce rendered again from the edited MIDI): its
// notes start a few frames off theirs and its waveform never cancels
// theirs, so the stem-mix fit of the decimated signals, which keys on
// phase, tells little. Here each stem and the record are taken as the
// magnitudes of their spectra in a dozen bands, spectrum after spectrum:
// what each stem plays, where its notes start and how it sounds, but not
// its phase. A record bar is compared with the stems' sum there, each band
// weighed alike (a switch inside it as a non-negative mix on either side).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/frequency_bins.h"
#include "daw/arrange/repeats.h"

namespace sorvani::arrange {

// Bands of the decimated signal's spectrum, from its lowest bin to 1.5 kHz,
// and two of what sounds above (BarMeasurement::high_bands): hats and
// shakers, which may be all that tells two passages apart.
inline constexpr std::size_t kSpectrumBands = 12;
inline constexpr std::size_t kLikenessBands = kSpectrumBands + kHighBands;

// One signal's band magnitudes, kLikenessBands per spectrum (one spectrum
// every kSpectrumHop frames): the decimated signal's spectrum, then the
// bands above, `high_bands` (BarMeasurement::high_bands; where it holds
// none, those bands are silent).
std::vector<float> band_frames(Signal decimated, Signal high_bands);

// What the arranged session plays on one side of a switch: `stems` read
// `lag` frames earlier.
struct LikenessSide {
  std::span<const std::size_t> stems;
  std::int64_t lag = 0;
};

class LikenessFits {
 public:
  explicit LikenessFits(const StemTables& tables);

  // The fit of record bar r against the sum of the stems that sound where
  // it plays them at `lag` frames: the cosine of their bands.
  double fit(std::uint64_t r, std::int64_t lag) const;

  // The system of `stems` (in that order) over record bars, each played at
  // its lag in frames: against the record, or, with `own_sum`, against
  // the stems' own sum there (where the record plays something else at a
  // stem bar, the stems stand for what it would hold).
  NormalEquations equations(std::span<const std::size_t> stems,
                            std::span<const std::pair<std::uint64_t, std::int64_t>> bars, bool own_sum = false) const;

  // The systems of `stems` over `slices` equal parts of record bar r
  // played at `lag`, in order.
  std::vector<NormalEquations> slice_equations(std::span<const std::size_t> stems, std::uint64_t r,
                                               std::int64_t lag, std::size_t slices) const;

  // The frame, near the line of `bar`, where the record leaves `before`
  // for `after`, judged spectrum by spectrum; the line unless the record
  // clearly switches within a bar of it. With `last`, only before it.
  std::uint64_t switch_frame(std::uint64_t bar, const LikenessSide& before, const LikenessSide& after,
                             bool last) const;

  // The weighted band magnitudes of spectrum `hop` of the record, and of
  // stem i; 0 outside them.
  double record_at(std::int64_t hop, std::size_t band) const;
  double stem_at(std::size_t stem, std::int64_t hop, std::size_t band) const;
  // Stem i's, read `lag` frames earlier than spectrum `hop`: between two
  // spectra where the lag is no whole number of hops, so a lag's rounding
  // to a hop favours no candidate over another.
  double stem_lagged(std::size_t stem, std::int64_t hop, std::int64_t lag, std::size_t band) const;

 private:
  void add_equations(NormalEquations& system, std::span<const std::size_t> stems, std::int64_t first,
                     std::int64_t end, std::int64_t lag, bool own_sum) const;
  double mismatch(std::int64_t hop, const LikenessSide& side) const;

  const StemTables& t_;
  std::vector<std::vector<float>> stems_;
  std::vector<float> record_;
  std::vector<double> weights_;  // per band
};

// The stems, ascending, flagged (by `flags`, one list per stem) in the
// stem bars where record bar r's source lies at `lag` frames.
std::vector<std::size_t> stems_where_played(const StemTables& tables, std::span<const BarFlags> flags,
                                            std::uint64_t r, std::int64_t lag);

}  // namespace sorvani::arrange
