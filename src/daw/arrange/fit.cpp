/*
 * Turns passages of the decimated signals into least-squares systems and solves them for
 * non-negative stem gains and a cosine fit. Segments are cut by bar, by block or at a lag;
 * add_gram and add_record then add their products to a system that starts at zero, so bars and
 * slices can be summed before one solve. nonnegative_fit solves such a system through
 * solve_passive and rates it with score. The split and leave-one-out fits work on finished systems
 * and do not go back to the signals.
 */
#include "daw/arrange/fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "daw/arrange/stems.h"

namespace sorvani::arrange {
namespace {

// Negative values have their lower 63 bits flipped, since their raw bits, read as signed integers,
// rise with magnitude. -0 becomes -1, just under the 0 of +0.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Works out the lower triangle and mirrors it, adding the diagonal once. It adds to what is there,
// so a call for another bar widens the passage under the same gains.
void add_gram(NormalEquations& system, std::span<const Signal> segments) {
  const std::size_t n = system.n;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double v = dot(segments[i], segments[j]);
      system.a[i * n + j] += v;
      if (j != i) system.a[j * n + i] += v;
    }
  }
}

// The energy takes the record's whole segment, while each product stops at the shorter of the two,
// so record values with no stem beside them lower the fit.
void add_record(NormalEquations& system, std::span<const Signal> segments, Signal record) {
  for (double v : record) system.e += v * v;
  for (std::size_t i = 0; i < system.n; ++i) system.b[i] += dot(record, segments[i]);
}

// The segments are views into the signals, in the order of `stems`, which becomes the order of the
// system's rows.
std::vector<Signal> stem_segments(std::span<const Signal> signals,
                                  std::span<const std::size_t> stems, std::uint64_t bar,
                                  double bar_frames) {
  std::vector<Signal> segments;
  segments.reserve(stems.size());
  for (std::size_t stem : stems) segments.push_back(bar_segment(signals[stem], bar, bar_frames));
  return segments;
}

NormalEquations empty_system(std::size_t n) {
  NormalEquations system;
  system.n = n;
  system.a.assign(n * n, 0.0);
  system.b.assign(n, 0.0);
  return system;
}

// Solves the system restricted to `passive` (ascending) with the ridge,
// by Cholesky; the solution in the order of `passive`.
std::vector<double> solve_passive(const NormalEquations& s, const std::vector<std::size_t>& passive) {
  // Must not be 0, as the ridge divides by it; nonnegative_fit leaves its loop before an empty set
  // gets here.
  const std::size_t u = passive.size();
  double diagonal = 0.0;
  for (std::size_t p : passive) diagonal += s.a[p * s.n + p];
  // Scaled to the mean diagonal, so loud and quiet passages are treated alike. Without it, two
  // identical stems would bring a pivot down to 0.
  const double ridge = std::max(diagonal / static_cast<double>(u), 1e-300) * 1e-12;
  std::vector<double> l(u * u, 0.0);
  for (std::size_t i = 0; i < u; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = s.a[passive[i] * s.n + passive[j]] + (i == j ? ridge : 0.0);
      for (std::size_t k = 0; k < j; ++k) sum -= l[i * u + k] * l[j * u + k];
      if (i == j) {
        // Rounding can leave the pivot at or below 0; the floor keeps the root real and nonzero
        // for the divisions that follow.
        l[i * u + i] = std::sqrt(std::max(sum, 1e-300));
      } else {
        l[i * u + j] = sum / l[j * u + j];
      }
    }
  }
  // Forward substitution, L y = b, from the first row down.
  std::vector<double> y(u);
  for (std::size_t i = 0; i < u; ++i) {
    double sum = s.b[passive[i]];
    for (std::size_t k = 0; k < i; ++k) sum -= l[i * u + k] * y[k];
    y[i] = sum / l[i * u + i];
  }
  // Back substitution with the transpose of L, hence the swapped row and column in l[k * u + i].
  std::vector<double> z(u);
  for (std::size_t i = u; i-- > 0;) {
    double sum = y[i];
    for (std::size_t k = i + 1; k < u; ++k) sum -= l[k * u + i] * z[k];
    z[i] = sum / l[i * u + i];
  }
  return z;
}

// The cosine comes from the system alone: d is the mix's product with the record, q the mix's own
// energy. One stem with a = 4, b = 6 and e = 9 gets gain 1.5, so d = 9, q = 9 and the score is 9 ÷
// (3 × 3) = 1. A silent record or mix scores 0.
double score(const NormalEquations& s, const std::vector<double>& x) {
  double d = 0.0, q = 0.0;
  for (std::size_t i = 0; i < s.n; ++i) {
    d += x[i] * s.b[i];
    for (std::size_t j = 0; j < s.n; ++j) q += x[i] * s.a[i * s.n + j] * x[j];
  }
  if (q > 0.0 && s.e > 0.0) return d / (std::sqrt(s.e) * std::sqrt(q));
  return 0.0;
}

}  // namespace

double dot(Signal x, Signal y) {
  const std::size_t n = std::min(x.size(), y.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * y[i];
  return sum;
}

namespace {

// dot() of x with the first kLanes signals at `y`, side by side: each
// lane's sum takes its products in order, as dot() does, but the lanes do
// not wait for one another.
constexpr std::size_t kLanes = 8;

// `y` must point at kLanes signals and `out` at as many places. The shared loop stops at the
// shortest length among x and the lanes, so no lane is read past its end.
void lane_dots(Signal x, const Signal* y, double* out) {
  std::array<const float*, kLanes> p;
  std::size_t common = x.size();
  for (std::size_t l = 0; l < kLanes; ++l) {
    p[l] = y[l].data();
    common = std::min(common, y[l].size());
  }
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
  const float* xs = x.data();
  for (std::size_t i = 0; i < common; ++i) {
    const double v = xs[i];
    s0 += v * p[0][i];
    s1 += v * p[1][i];
    s2 += v * p[2][i];
    s3 += v * p[3][i];
    s4 += v * p[4][i];
    s5 += v * p[5][i];
    s6 += v * p[6][i];
    s7 += v * p[7][i];
  }
  // Each lane's rest, on from where they stopped together.
  const std::array<double, kLanes> sums = {s0, s1, s2, s3, s4, s5, s6, s7};
  for (std::size_t l = 0; l < kLanes; ++l) {
    double sum = sums[l];
    const std::size_t n = std::min(x.size(), y[l].size());
    for (std::size_t i = common; i < n; ++i) sum += static_cast<double>(xs[i]) * p[l][i];
    out[l] = sum;
  }
}

}  // namespace

// Full groups of 8 go through lane_dots and the rest through dot: 19 signals make two groups and
// three single products. `out` needs a place for each signal; its size is not checked.
void dots(Signal x, std::span<const Signal> ys, std::span<double> out) {
  std::size_t j = 0;
  for (; j + kLanes <= ys.size(); j += kLanes) lane_dots(x, ys.data() + j, out.data() + j);
  for (; j < ys.size(); ++j) out[j] = dot(x, ys[j]);
}

// Unlike <, this stays a strict order when a value is NaN, which std::sort needs.
bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The start is reckoned from the bar's number, not by adding lengths, so the floored length builds
// up no drift: at 88200 frames a bar the length is 5512 and bar 2 starts at 11025, not 11024. A
// bar past the signal gives an empty segment.
Signal bar_segment(Signal signal, std::uint64_t bar, double bar_frames) {
  const std::uint64_t length = round_frame(std::floor(bar_frames / 16.0));
  const std::uint64_t start =
      std::min<std::uint64_t>(round_frame(static_cast<double>(bar) * bar_frames * 0.0625), signal.size());
  const std::uint64_t end = std::min<std::uint64_t>(start + length, signal.size());
  return signal.subspan(start, end - start);
}

// With 100 values, start -3 and length 10 give the 7 values from 0; start 120 gives an empty
// segment at the end, and start -20 an empty one at the front.
Signal block_segment(Signal signal, std::int64_t start, std::uint64_t length) {
  const std::int64_t size = static_cast<std::int64_t>(signal.size());
  const std::int64_t end = std::min<std::int64_t>(start + static_cast<std::int64_t>(length), size);
  const std::int64_t from = std::clamp<std::int64_t>(start, 0, size);
  if (end <= from) return signal.subspan(static_cast<std::size_t>(from), 0);
  return signal.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
}

LaggedSegments lagged_segments(std::span<const Signal> signals, Signal record,
                               std::span<const std::size_t> stems, const LaggedBar& bar,
                               double bar_frames) {
  const std::uint64_t length = round_frame(std::floor(bar_frames / 16.0));
  const auto start = static_cast<std::int64_t>(round_frame(static_cast<double>(bar.record) * bar_frames * 0.0625));
  // The stems' value at record block k lies `lag` ÷ 16 blocks earlier:
  // between blocks `whole` and `whole` + 1 of the source, `part` of the way.
  const double back = static_cast<double>(bar.lag) / 16.0;
  // Floor, not truncation, keeps `part` in [0, 1) for negative lags too: a lag of 40 gives 2.5, so
  // 2 whole blocks and part 0.5; a lag of -8 gives -0.5, so -1 and part 0.5.
  const double floor_back = std::floor(back);
  const double part = back - floor_back;
  const std::int64_t source = start - static_cast<std::int64_t>(floor_back);
  // A source before the stems' start cuts the record's segment alike.
  const std::int64_t skip = source - 1 < 0 ? 1 - source : 0;
  LaggedSegments out;
  // Each value also reads the block before it, so the first stem block used must be at least 1.
  // With start 0 and lag 40, source is -2 and skip 3: record block 3 pairs with stem blocks 1 and
  // 0. The unsigned length is held at 0 when the skip exceeds the bar, as it would otherwise wrap
  // round.
  out.record = block_segment(record, start + skip, length - std::min<std::uint64_t>(length, static_cast<std::uint64_t>(skip)));
  for (std::size_t stem : stems) {
    const Signal s = signals[stem];
    // Sized by the record's cut segment, so index i means the same moment in both.
    std::vector<float> values(out.record.size(), 0.0f);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::int64_t k = source + skip + static_cast<std::int64_t>(i);
      // Past a stem's end the value is 0 and the record's segment keeps its length.
      const auto value = [&](std::int64_t j) {
        return j >= 0 && static_cast<std::uint64_t>(j) < s.size() ? static_cast<double>(s[static_cast<std::size_t>(j)]) : 0.0;
      };
      values[i] = static_cast<float>((1.0 - part) * value(k) + part * value(k - 1));
    }
    out.stems.push_back(std::move(values));
  }
  return out;
}

// Each bar may have its own lag, yet all of them share one gain per stem.
NormalEquations lagged_normal_equations(std::span<const Signal> signals, Signal record,
                                        std::span<const std::size_t> stems,
                                        std::span<const LaggedBar> bars, double bar_frames) {
  NormalEquations system = empty_system(stems.size());
  for (const LaggedBar& bar : bars) {
    const LaggedSegments segments = lagged_segments(signals, record, stems, bar, bar_frames);
    // Views into `segments`, which must stay alive until both sums are added.
    const std::vector<Signal> parts(segments.stems.begin(), segments.stems.end());
    add_record(system, parts, segments.record);
    add_gram(system, parts);
  }
  return system;
}

std::vector<NormalEquations> lagged_slice_equations(std::span<const Signal> signals, Signal record,
                                                    std::span<const std::size_t> stems, const LaggedBar& bar,
                                                    double bar_frames, std::size_t slices) {
  const LaggedSegments segments = lagged_segments(signals, record, stems, bar, bar_frames);
  const std::size_t n = segments.record.size();
  std::vector<NormalEquations> out;
  for (std::size_t k = 0; k < slices; ++k) {
    // Neighbouring slices share this bound, so they cover the segment without gap or overlap: 10
    // values in 4 slices are cut at 0, 2, 5, 7 and 10.
    const std::size_t from = n * k / slices;
    const std::size_t to = n * (k + 1) / slices;
    std::vector<Signal> parts;
    for (const std::vector<float>& values : segments.stems) parts.push_back(Signal(values).subspan(from, to - from));
    NormalEquations system = empty_system(stems.size());
    add_record(system, parts, segments.record.subspan(from, to - from));
    add_gram(system, parts);
    out.push_back(std::move(system));
  }
  return out;
}

namespace {

// No systems give the zero system, which best_split_fit needs for a side that plays no slice. Each
// system passed in must have n stems.
NormalEquations sum_of(std::span<const NormalEquations> systems, std::size_t n) {
  NormalEquations sum = empty_system(n);
  for (const NormalEquations& s : systems) {
    for (std::size_t k = 0; k < sum.a.size(); ++k) sum.a[k] += s.a[k];
    for (std::size_t k = 0; k < sum.b.size(); ++k) sum.b[k] += s.b[k];
    sum.e += s.e;
  }
  return sum;
}

// The products with the record and the energy of a system's best mix.
std::pair<double, double> mix_terms(const NormalEquations& s) {
  if (s.n == 0) return {0.0, 0.0};
  // The terms are returned apart, not as a cosine, so that best_split_fit can add those of both
  // sides before dividing.
  const std::vector<double> x = nonnegative_fit(s).gains;
  double d = 0.0, q = 0.0;
  for (std::size_t i = 0; i < s.n; ++i) {
    d += x[i] * s.b[i];
    for (std::size_t j = 0; j < s.n; ++j) q += x[i] * s.a[i * s.n + j] * x[j];
  }
  return {d, q};
}

}  // namespace

// Tries each boundary from k = 0 (all `after`) to k = slices (all `before`), so 4 slices give 5
// candidates. The two sides lie end to end, so their products and energies add and one cosine
// rates the whole bar. Equal fits keep the earlier boundary, and when no fit is above 0 the result
// stays at fit 0, first 0.
SplitFit best_split_fit(std::span<const NormalEquations> before, std::span<const NormalEquations> after) {
  SplitFit best;
  const std::size_t slices = std::min(before.size(), after.size());
  if (slices == 0) return best;
  const std::size_t na = before.front().n;
  const std::size_t nb = after.front().n;
  for (std::size_t k = 0; k <= slices; ++k) {
    const NormalEquations a = sum_of(before.subspan(0, k), na);
    const NormalEquations b = sum_of(after.subspan(k, slices - k), nb);
    const auto [da, qa] = mix_terms(a);
    const auto [db, qb] = mix_terms(b);
    const double e = a.e + b.e;
    const double q = qa + qb;
    const double fit = e > 0.0 && q > 0.0 ? (da + db) / (std::sqrt(e) * std::sqrt(q)) : 0.0;
    if (fit > best.fit) best = SplitFit{fit, k};
  }
  return best;
}

// Adding up the pairs before solving gives each stem one gain for the whole passage. For a single
// pair the system equals source_gram followed by with_record.
NormalEquations mix_normal_equations(std::span<const Signal> signals, Signal record,
                                     std::span<const std::size_t> stems,
                                     std::span<const BarPair> pairs, double bar_frames) {
  NormalEquations system = empty_system(stems.size());
  for (const BarPair& pair : pairs) {
    const std::vector<Signal> segments = stem_segments(signals, stems, pair.source, bar_frames);
    add_record(system, segments, bar_segment(record, pair.record, bar_frames));
    add_gram(system, segments);
  }
  return system;
}

// b and e stay 0, so a solve is of use only after with_record.
NormalEquations source_gram(std::span<const Signal> signals, std::span<const std::size_t> stems,
                            std::uint64_t source_bar, double bar_frames) {
  NormalEquations system = empty_system(stems.size());
  add_gram(system, stem_segments(signals, stems, source_bar, bar_frames));
  return system;
}

// Taken by value, so one Gram matrix can be copied in for many record bars. `stems`, the source
// bar and bar_frames must be those it was built with.
NormalEquations with_record(NormalEquations gram, std::span<const Signal> signals, Signal record,
                            std::span<const std::size_t> stems, BarPair pair, double bar_frames) {
  add_record(gram, stem_segments(signals, stems, pair.source, bar_frames),
             bar_segment(record, pair.record, bar_frames));
  return gram;
}

// Stems enter the passive set one at a time, largest remaining product first, and leave it when
// their gain falls to 0. With a = {1, 0.9, 0.9, 1} and b = {1, 0.5}, stem 0 enters and gets gain
// 1; stem 1 then has w = 0.5 - 0.9 = -0.4 and stays at 0.
MixFit nonnegative_fit(const NormalEquations& s) {
  const std::size_t n = s.n;
  MixFit out;
  if (n == 0) return out;
  std::vector<double> x(n, 0.0);
  std::vector<bool> in_p(n, false);
  double largest_b = 0.0;
  for (double v : s.b) largest_b = std::max(largest_b, std::fabs(v));
  // Relative to the largest product, so the test does not depend on the signals' level and
  // rounding left in w brings no stem in.
  const double tolerance = std::max(largest_b, 1e-300) * 1e-10;
  // Caps both loops, in case rounding keeps moving a stem in and out. The gains in x are
  // non-negative after each step, so stopping at the cap still leaves a valid mix.
  const std::size_t limit = 3 * n + 3;
  for (std::size_t outer = 0; outer < limit; ++outer) {
    std::optional<std::size_t> pick;
    double best = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (in_p[i]) continue;
      // What is left of stem i's product with the record once the present mix is taken away; above
      // 0, more of the stem brings the mix closer.
      double w = s.b[i];
      for (std::size_t j = 0; j < n; ++j) w -= s.a[i * n + j] * x[j];
      // Written as a negation so that a NaN is passed over as well.
      if (!(w > tolerance)) continue;
      // On equal values the later index wins.
      if (!pick || !total_order_less(w, best)) {
        pick = i;
        best = w;
      }
    }
    if (!pick) break;
    in_p[*pick] = true;
    for (std::size_t inner = 0; inner < limit; ++inner) {
      std::vector<std::size_t> passive;
      for (std::size_t i = 0; i < n; ++i) {
        if (in_p[i]) passive.push_back(i);
      }
      if (passive.empty()) break;
      const std::vector<double> z = solve_passive(s, passive);
      bool all_positive = true;
      for (double v : z) all_positive = all_positive && v > 0.0;
      if (all_positive) {
        for (std::size_t k = 0; k < passive.size(); ++k) x[passive[k]] = z[k];
        break;
      }
      // A step that cannot move (x and z both 0) is no step: the index
      // then leaves the passive set below.
      double alpha = std::numeric_limits<double>::infinity();
      // Finds how far x can move towards z with no gain falling below 0. For x = 3 and z = -1 that
      // is 3 ÷ 4 of the way, landing on 3 + 0.75 × (-4) = 0.
      for (std::size_t k = 0; k < passive.size(); ++k) {
        const double xp = x[passive[k]];
        if (z[k] <= 0.0 && xp - z[k] > 0.0) alpha = std::min(alpha, xp / (xp - z[k]));
      }
      if (!std::isfinite(alpha)) alpha = 0.0;
      for (std::size_t k = 0; k < passive.size(); ++k) {
        const std::size_t p = passive[k];
        x[p] += alpha * (z[k] - x[p]);
        // The threshold catches a gain that rounding leaves just off 0; that stem would otherwise
        // stay in the set and the same solve would come again.
        if (x[p] <= 1e-15) {
          x[p] = 0.0;
          in_p[p] = false;
        }
      }
    }
  }
  out.fit = score(s, x);
  out.gains = std::move(x);
  return out;
}

// `k` is a position in the system, not a signal index. Dropping its row and column leaves the
// system the other stems would have built themselves.
double fit_without_stem(const NormalEquations& s, std::size_t k) {
  if (s.n <= 1) return 0.0;
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < s.n; ++i) {
    if (i != k) keep.push_back(i);
  }
  NormalEquations smaller = empty_system(keep.size());
  // The record is unchanged, so its energy carries over and the fit compares directly with the
  // full one.
  smaller.e = s.e;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    smaller.b[i] = s.b[keep[i]];
    for (std::size_t j = 0; j < keep.size(); ++j) {
      smaller.a[i * keep.size() + j] = s.a[keep[i] * s.n + keep[j]];
    }
  }
  return nonnegative_fit(smaller).fit;
}

// Sorts its own copy, so the caller's order is kept. 1, 2, 3, 4 gives index 2, the value 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end(), total_order_less);
  return values[values.size() / 2];
}

}  // namespace sorvani::arrange
