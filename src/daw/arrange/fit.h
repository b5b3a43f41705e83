#pragma once
// The stem-mix fit: how well a passage of the record is explained by some
// stems played from some bar of their own time line, each at its own
// non-negative gain. Works on the decimated mid signals (one value per 16
// song frames), never on the audio.

#include <cstdint>
#include <span>
#include <vector>

namespace sorvani::arrange {

using Signal = std::span<const float>;

// A record bar and the stem bar it is compared with.
struct BarPair {
  std::uint64_t record = 0;
  std::uint64_t source = 0;
};

// The least-squares system of n stems: the Gram matrix (n × n, row-major,
// symmetric), the stems' products with the record, and the record's energy.
struct NormalEquations {
  std::size_t n = 0;
  std::vector<double> a;
  std::vector<double> b;
  double e = 0.0;
};

struct MixFit {
  std::vector<double> gains;  // one per stem, each ≥ 0
  double fit = 0.0;           // cosine of the record and the mix, at most 1
};

// The sum of x[i] × y[i] over their common length, in 64-bit floats added
// in order from 0.
double dot(Signal x, Signal y);

// dot(x, ys[j]) into out[j] for every j, each summed exactly as dot sums
// it; several at a time, so that their additions overlap instead of each
// waiting for the one before.
void dots(Signal x, std::span<const Signal> ys, std::span<double> out);

// A bar's segment of a decimated signal: from round(bar × bar_frames ÷ 16),
// floor(bar_frames ÷ 16) values long, both cut to the signal.
Signal bar_segment(Signal signal, std::uint64_t bar, double bar_frames);

// `length` values of a decimated signal from block `start`, which may lie
// before its first value or past its last: what lies outside is cut off,
// so the segment may be shorter, and starts at max(start, 0).
Signal block_segment(Signal signal, std::int64_t start, std::uint64_t length);

// A record bar and the distance, in frames, at which it plays the stems:
// record frame f plays stem frame f − lag.
struct LaggedBar {
  std::uint64_t record = 0;
  std::int64_t lag = 0;
};

// The stems' segments that record bar `bar` plays at its lag, beside the
// record's: as long as a bar's, cut to the signals. A lag that is no
// whole number of blocks is read between blocks. Where the lag reaches
// before the stems' start, the record's segment is cut alike, so the two
// stay aligned.
struct LaggedSegments {
  Signal record;
  std::vector<std::vector<float>> stems;
};
LaggedSegments lagged_segments(std::span<const Signal> signals, Signal record,
                               std::span<const std::size_t> stems, const LaggedBar& bar,
                               double bar_frames);

// The systems of `stems` over `slices` equal parts of record bar `bar`
// played at its lag, in order.
std::vector<NormalEquations> lagged_slice_equations(std::span<const Signal> signals, Signal record,
                                                    std::span<const std::size_t> stems, const LaggedBar& bar,
                                                    double bar_frames, std::size_t slices);

// The best fit of a bar played by one set of stems up to a boundary
// between its slices and by another from there on (each side at its own
// non-negative gains), given both sides' systems slice by slice: the fit,
// and how many slices the first side plays (0 to all).
struct SplitFit {
  double fit = 0.0;
  std::size_t first = 0;
};
SplitFit best_split_fit(std::span<const NormalEquations> before, std::span<const NormalEquations> after);

// The system of `stems` over record bars each played at its lag.
NormalEquations lagged_normal_equations(std::span<const Signal> signals, Signal record,
                                        std::span<const std::size_t> stems,
                                        std::span<const LaggedBar> bars, double bar_frames);

// The system of `stems` (indices into `signals`, in that order) over the
// bar pairs: every stem read at the pair's source bar, the record at its
// record bar.
NormalEquations mix_normal_equations(std::span<const Signal> signals, Signal record,
                                     std::span<const std::size_t> stems,
                                     std::span<const BarPair> pairs, double bar_frames);

// The Gram matrix alone of one source bar, which every record bar compared
// with that source bar shares; with_record adds b and e of one record bar.
NormalEquations source_gram(std::span<const Signal> signals, std::span<const std::size_t> stems,
                            std::uint64_t source_bar, double bar_frames);
NormalEquations with_record(NormalEquations gram, std::span<const Signal> signals, Signal record,
                            std::span<const std::size_t> stems, BarPair pair, double bar_frames);

// Active-set non-negative least squares (Lawson-Hanson) on the normal
// equations, with a small ridge that keeps singular systems solvable.
MixFit nonnegative_fit(const NormalEquations& system);

// The fit of the same system with the stem at position k left out.
double fit_without_stem(const NormalEquations& system, std::size_t k);

// The element at index size ÷ 2 in the IEEE total order (the upper middle
// of an even count); 0 for none.
double median(std::vector<double> values);

// a before b in the IEEE total order (-0 before +0, NaN at the ends).
bool total_order_less(double a, double b);

}  // namespace sorvani::arrange
