/*
 * Compares the record with the stems by band magnitudes to score a lag, to build least-squares
 * systems for stem gains and to place a switch between two passages. The constructor turns the
 * record and the stems into flat tables, one row of bands per spectrum, and takes one weight per
 * band from the record; after that the tables are only read. Comparisons read them through
 * record_at and stem_at, which apply the weights and give 0 outside the tables, so a lag may point
 * past either end of a stem.
 */
#include "daw/arrange/likeness.h"

#include <algorithm>
#include <cmath>

#include "daw/arrange/frequency_bins.h"
#include "daw/arrange/stems.h"
#include "daw/arrange/switch_scan.h"

namespace sorvani::arrange {
namespace {

// The first bin of each band and, last, the end: about a third of an
// octave a band in the bass, wider above, where chords and leads spread.
constexpr std::array<std::size_t, kSpectrumBands + 1> kBandEdges = {0, 1, 2, 3, 5, 7, 10, 14, 19, 26, 35, 47, 63};

// A switch off the bar line must lower the mismatch by more than this
// share of the record's weighted magnitudes around it.
constexpr double kClearLikenessSwitch = 1e-2;

// A bar ends where the next one starts, so bars share no spectrum and leave none out. With 96000
// frames a bar, 187.5 spectra, bars 0, 1 and 2 start at 0, 187 and 375.
std::size_t spectra_of_bar_start(std::uint64_t r, double bar_frames) {
  return static_cast<std::size_t>(std::floor(static_cast<double>(r) * bar_frames / kSpectrumHop));
}

// The Gram matrix's upper triangle from its lower.
void mirror(NormalEquations& system) {
  // add_equations fills only the lower triangle, so this must run after the last spectrum is
  // added; anything added later would leave the two halves unequal.
  const std::size_t n = system.n;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) system.a[j * n + i] = system.a[i * n + j];
  }
}

}  // namespace

// Row h starts at h × kLikenessBands, with the spectrum's bands first and the high bands after
// them. A band is the root of its bins' summed squares: band 3, for instance, takes entries 3 and
// 4 of the spectrum. A high_bands list that ends early leaves its remaining values at 0.
std::vector<float> band_frames(Signal decimated, Signal high_bands) {
  Spectra spectra(decimated);
  const std::size_t hops = spectra.count();
  std::vector<float> out(hops * kLikenessBands, 0.0f);
  for (std::size_t h = 0; h < hops; ++h) {
    const Spectrum s = spectra.at(h);
    for (std::size_t b = 0; b < kSpectrumBands; ++b) {
      double power = 0.0;
      for (std::size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) power += static_cast<double>(s[k]) * s[k];
      out[h * kLikenessBands + b] = static_cast<float>(std::sqrt(power));
    }
    // Measured over the same window as the spectrum, weighed alike, so the
    // bands above rise and fall with the others.
    for (std::size_t b = 0; b < kHighBands && h * kHighBands + b < high_bands.size(); ++b) {
      out[h * kLikenessBands + kSpectrumBands + b] = high_bands[h * kHighBands + b];
    }
  }
  return out;
}

std::vector<std::size_t> stems_where_played(const StemTables& t, std::span<const BarFlags> flags,
                                            std::uint64_t r, std::int64_t lag) {
  const std::uint64_t middle = source_bar_of(r, lag, t.bar_frames);
  // All ones is no usable bar number, so bar 0 takes its place; the lag is passed on unchanged.
  const std::uint64_t source = middle == ~std::uint64_t{0} ? 0 : middle;
  const auto [first, end] = touched_source_bars(RepeatRun{r, source, 1, lag}, t.bar_frames);
  std::vector<std::size_t> stems;
  for (std::size_t stem = 0; stem < flags.size(); ++stem) {
    // Bars past the end of a stem's flags count as not flagged. One flagged bar is enough, and the
    // break keeps a stem from being listed twice.
    for (std::uint64_t bar = first; bar < end && bar < flags[stem].size(); ++bar) {
      if (flags[stem][bar]) {
        stems.push_back(stem);
        break;
      }
    }
  }
  return stems;
}

// Keeps a reference to the tables, which must outlive this object: bar_frames and the sounding
// flags are read from them on later calls.
LikenessFits::LikenessFits(const StemTables& t) : t_(t), weights_(kLikenessBands, 0.0) {
  for (std::size_t i = 0; i < t.signals.size(); ++i) {
    stems_.push_back(band_frames(t.signals[i], i < t.high_bands.size() ? t.high_bands[i] : Signal{}));
  }
  record_ = band_frames(t.record, t.record_high_bands);
  // Each band weighs alike: by the record's mean magnitude in it, so the
  // bass does not drown the chords and the leads.
  const std::size_t hops = record_.size() / kLikenessBands;
  for (std::size_t h = 0; h < hops; ++h) {
    for (std::size_t b = 0; b < kLikenessBands; ++b) weights_[b] += record_[h * kLikenessBands + b];
  }
  // Turns the sum into the inverse of the mean: a band averaging 0.02 gets weight 50, so the
  // weighted record averages 1 in it. A band silent in the record gets 0, which avoids the
  // division and also drops whatever the stems play there.
  for (double& w : weights_) w = w > 0.0 ? static_cast<double>(hops) / w : 0.0;
}

double LikenessFits::record_at(std::int64_t hop, std::size_t band) const {
  const std::int64_t i = hop * static_cast<std::int64_t>(kLikenessBands) + static_cast<std::int64_t>(band);
  if (hop < 0 || static_cast<std::size_t>(i) >= record_.size()) return 0.0;
  return weights_[band] * record_[static_cast<std::size_t>(i)];
}

// Uses the record's weights, not ones of the stem's own, so that both sides stay on one scale and
// their levels can be compared.
double LikenessFits::stem_at(std::size_t stem, std::int64_t hop, std::size_t band) const {
  const std::vector<float>& frames = stems_[stem];
  const std::int64_t i = hop * static_cast<std::int64_t>(kLikenessBands) + static_cast<std::int64_t>(band);
  if (hop < 0 || static_cast<std::size_t>(i) >= frames.size()) return 0.0;
  return weights_[band] * frames[static_cast<std::size_t>(i)];
}

double LikenessFits::stem_lagged(std::size_t stem, std::int64_t hop, std::int64_t lag, std::size_t band) const {
  const double at = static_cast<double>(hop) - static_cast<double>(lag) / static_cast<double>(kSpectrumHop);
  // Rounded down, not towards zero, so the share f stays within 0 and 1 before the stem's start
  // too. At hop 10 a lag of 768 frames gives 8.5: half of spectrum 8 and half of spectrum 9.
  const double whole = std::floor(at);
  const double f = at - whole;
  const auto h = static_cast<std::int64_t>(whole);
  const double x = stem_at(stem, h, band);
  return f > 0.0 ? (1.0 - f) * x + f * stem_at(stem, h + 1, band) : x;
}

// Adds to what the system already holds, so that several bars can share one. The sum of y² is kept
// in e, beside the products in a and b.
void LikenessFits::add_equations(NormalEquations& system, std::span<const std::size_t> stems, std::int64_t first,
                                 std::int64_t end, std::int64_t lag, bool own_sum) const {
  const std::size_t n = stems.size();
  std::vector<double> x(n);
  for (std::int64_t h = first; h < end; ++h) {
    for (std::size_t b = 0; b < kLikenessBands; ++b) {
      double y = 0.0;
      if (own_sum) {
        // The target sums all the stems, not just those being fitted, and reads them at the
        // record's own position without the lag.
        for (std::size_t stem = 0; stem < stems_.size(); ++stem) y += stem_at(stem, h, b);
      } else {
        y = record_at(h, b);
      }
      for (std::size_t i = 0; i < n; ++i) x[i] = stem_lagged(stems[i], h, lag, b);
      system.e += y * y;
      for (std::size_t i = 0; i < n; ++i) {
        system.b[i] += x[i] * y;
        for (std::size_t j = 0; j <= i; ++j) system.a[i * n + j] += x[i] * x[j];
      }
    }
  }
}

NormalEquations LikenessFits::equations(std::span<const std::size_t> stems,
                                        std::span<const std::pair<std::uint64_t, std::int64_t>> bars,
                                        bool own_sum) const {
  const std::size_t n = stems.size();
  NormalEquations system;
  system.n = n;
  system.a.assign(n * n, 0.0);
  system.b.assign(n, 0.0);
  // A bar listed twice counts twice. Bars outside the tables add only zeros.
  for (const auto& [r, lag] : bars) {
    add_equations(system, stems, static_cast<std::int64_t>(spectra_of_bar_start(r, t_.bar_frames)),
                  static_cast<std::int64_t>(spectra_of_bar_start(r + 1, t_.bar_frames)), lag, own_sum);
  }
  mirror(system);
  return system;
}

std::vector<NormalEquations> LikenessFits::slice_equations(std::span<const std::size_t> stems, std::uint64_t r,
                                                           std::int64_t lag, std::size_t slices) const {
  const auto first = static_cast<std::int64_t>(spectra_of_bar_start(r, t_.bar_frames));
  const auto span = static_cast<std::int64_t>(spectra_of_bar_start(r + 1, t_.bar_frames)) - first;
  std::vector<NormalEquations> out;
  for (std::size_t k = 0; k < slices; ++k) {
    NormalEquations system;
    system.n = stems.size();
    system.a.assign(system.n * system.n, 0.0);
    system.b.assign(system.n, 0.0);
    const auto s = static_cast<std::int64_t>(slices);
    const auto i = static_cast<std::int64_t>(k);
    // Multiplying before dividing makes the slices meet exactly and spreads the remainder: 187
    // spectra in 4 slices are cut at 46, 93 and 140. With more slices than spectra, some systems
    // stay all zero.
    add_equations(system, stems, first + span * i / s, first + span * (i + 1) / s, lag, false);
    mirror(system);
    out.push_back(std::move(system));
  }
  return out;
}

// A cosine ignores the overall level, so a record mastered louder fits just as well, while the
// balance between stems and bands still counts. No sounding stem, or silence on either side, gives
// 0.
double LikenessFits::fit(std::uint64_t r, std::int64_t lag) const {
  const std::vector<std::size_t> stems = stems_where_played(t_, t_.sounding, r, lag);
  if (stems.empty()) return 0.0;
  // The stems' plain sum, as the arranged session plays them: fitted at a
  // gain of its own, a stem could make up for what it plays differently
  // there (a hats track that adds a shaker, turned down), and two passages
  // that differ in one stem would fit alike.
  const auto first = static_cast<std::int64_t>(spectra_of_bar_start(r, t_.bar_frames));
  const auto end = static_cast<std::int64_t>(spectra_of_bar_start(r + 1, t_.bar_frames));
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (std::int64_t h = first; h < end; ++h) {
    for (std::size_t b = 0; b < kLikenessBands; ++b) {
      double x = 0.0;
      for (std::size_t stem : stems) x += stem_lagged(stem, h, lag, b);
      const double y = record_at(h, b);
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
  }
  return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

double LikenessFits::mismatch(std::int64_t hop, const LikenessSide& side) const {
  // Here the lag is rounded to the nearest whole spectrum, unlike in stem_lagged: 768 frames, 1.5
  // spectra, become 2. The difference below is taken without any gain, so level counts too.
  const auto moved = static_cast<std::int64_t>(std::llround(static_cast<double>(side.lag) / kSpectrumHop));
  double sum = 0.0;
  for (std::size_t b = 0; b < kLikenessBands; ++b) {
    double played = 0.0;
    for (std::size_t stem : side.stems) played += stem_at(stem, hop - moved, b);
    const double d = record_at(hop, b) - played;
    sum += d * d;
  }
  return sum;
}

std::uint64_t LikenessFits::switch_frame(std::uint64_t bar, const LikenessSide& before, const LikenessSide& after,
                                         bool last) const {
  // The line is kept in exact frames beside its nearest spectrum g, because g × kSpectrumHop can
  // lie up to half a hop away from it.
  const std::uint64_t line = round_frame(static_cast<double>(bar) * t_.bar_frames);
  const auto g = static_cast<std::int64_t>(std::llround(static_cast<double>(bar) * t_.bar_frames / kSpectrumHop));
  const auto reach = static_cast<std::int64_t>(std::floor(t_.bar_frames / kSpectrumHop));
  const std::int64_t from = std::max<std::int64_t>(g - reach, 0);
  const std::int64_t to = last ? g : g + reach;
  // Nothing to search: the bar is shorter than a spectrum step, or `last` is set at the song's
  // start.
  if (to <= from) return line;
  const auto hop = [&](std::size_t i) { return from + static_cast<std::int64_t>(i); };
  const auto energy = [&](std::size_t i) {
    double sum = 0.0;
    for (std::size_t b = 0; b < kLikenessBands; ++b) sum += record_at(hop(i), b) * record_at(hop(i), b);
    return sum;
  };
  // From here on positions are indices counted from `from`. With `last` the line's index equals
  // the number of spectra searched, one past the final one.
  const auto line_at = static_cast<std::size_t>(g - from);
  const std::size_t best = least_switch(
      static_cast<std::size_t>(to - from), line_at, kClearLikenessSwitch,
      [&](std::size_t i) { return mismatch(hop(i), before); }, [&](std::size_t i) { return mismatch(hop(i), after); },
      energy);
  if (best == line_at) return line;
  return static_cast<std::uint64_t>(hop(best)) * kSpectrumHop;
}

}  // namespace sorvani::arrange
