#include "integrations/analysis/track_analysis.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>

#include "daw/audio/block_crew.h"
#include "daw/audio/decode.h"
#include "daw/dsp/vector_math.h"
#include "daw/fft/fft.h"
#include "keltra-dsp/src/primitives.h"
#include "integrations/analysis/key.h"
#include "integrations/analysis/sections.h"

namespace sorvani::analysis {

using audio::DecodedAudio;
using audio::file_extension_hint;

namespace {

constexpr std::size_t kOnsetBins = kOnsetWindow / 2;  // bins 1 .. kOnsetBins - 1 are used
constexpr std::size_t kOnsetLevels = kOnsetBins - 1;
constexpr std::size_t kFluxMeanReach = 21;            // frames each side of the local mean
constexpr std::size_t kMinOnsetFrames = 64;
constexpr std::size_t kMinBeatsForDownbeat = 64;
// Mono values are kept within this bound (120 dB above full scale) so that no
// square, spectrum or logarithm of a lying file overflows into inf or NaN.
constexpr double kMonoLimit = 1e6;

float bounded_mono(double value) {
  return std::isfinite(value) ? static_cast<float>(std::clamp(value, -kMonoLimit, kMonoLimit)) : 0.0f;
}

// max(0, x), with NaN counting as 0.
template <class T>
T positive_part(T x) {
  return x > T(0) ? x : T(0);
}

// The grid filters' sections divide by 1.414, not sqrt(2).
FourthOrder low_pass(double frequency, double rate) {
  return {kdsp::design_low_pass(frequency, rate, kdsp::kSqrt2ThreeDecimals), {}, {}};
}

FourthOrder high_pass(double frequency, double rate) {
  return {kdsp::design_high_pass(frequency, rate, kdsp::kSqrt2ThreeDecimals), {}, {}};
}

// Autocorrelation of the onset envelope, computed lag by lag on first use:
// the tempo scan reads only the lags near its candidates' beat multiples.
class LazyAutocorrelation {
 public:
  LazyAutocorrelation(std::span<const double> onset, std::size_t lags)
      : onset_(onset), values_(lags, 0.0), known_(lags, false) {}

  std::size_t size() const { return values_.size(); }

  double at(std::size_t lag) {
    if (!known_[lag]) {
      double sum = 0.0;
      for (std::size_t t = 0; t + lag < onset_.size(); ++t) sum += onset_[t] * onset_[t + lag];
      values_[lag] = sum;
      known_[lag] = true;
    }
    return values_[lag];
  }

  // Linear interpolation at a fractional lag; 0 past the last lag.
  double interpolated(double lag) {
    const double whole = std::floor(lag);
    if (!(whole >= 0.0) || whole + 1.0 >= static_cast<double>(size())) return 0.0;
    const auto i = static_cast<std::size_t>(whole);
    const double f = lag - whole;
    return (1.0 - f) * at(i) + f * at(i + 1);
  }

 private:
  std::span<const double> onset_;
  std::vector<double> values_;
  std::vector<bool> known_;
};

// The strongest tempo of the autocorrelation between 60 and 200 BPM, folded
// into [100, 200).
double coarse_tempo(std::span<const double> onset, double frame_rate) {
  const double slowest_lag = std::floor(60.0 * frame_rate / 50.0);
  const std::size_t lags = static_cast<std::size_t>(
      std::min(static_cast<double>(onset.size()), slowest_lag * 4.0 + 2.0));
  LazyAutocorrelation acf(onset, lags);
  double best = 120.0;
  double best_score = 0.0;
  // Candidates are 60 + 0.05 k, each computed afresh: a running sum drifts
  // (its 800th step is 99.99999999999, which the folding below would double).
  for (std::size_t k = 0;; ++k) {
    const double bpm = 60.0 + 0.05 * static_cast<double>(k);
    if (!(bpm < 200.0)) break;
    const double lag = 60.0 * frame_rate / bpm;
    const double score = acf.interpolated(lag) + acf.interpolated(2.0 * lag) +
                         acf.interpolated(3.0 * lag) + acf.interpolated(4.0 * lag);
    if (score > best_score) {
      best = bpm;
      best_score = score;
    }
  }
  while (best < 100.0) best *= 2.0;
  while (best >= 200.0) best /= 2.0;
  return best;
}

// How strongly the onsets repeat at each tempo, its double and its
// quadruple, for every tempo of `bpms` (computed side by side).
std::vector<double> periodicities(std::span<const double> onset, double frame_rate, std::span<const double> bpms) {
  std::vector<double> frequencies;
  for (const double bpm : bpms)
    for (const double multiple : {1.0, 2.0, 4.0}) frequencies.push_back(multiple * bpm / 60.0);
  std::vector<std::complex<double>> components(frequencies.size());
  onset_components(onset, frame_rate, frequencies, components.data());
  std::vector<double> scores(bpms.size());
  for (std::size_t i = 0; i < bpms.size(); ++i)
    scores[i] = std::abs(components[3 * i]) + std::abs(components[3 * i + 1]) + std::abs(components[3 * i + 2]);
  return scores;
}

double periodicity(std::span<const double> onset, double frame_rate, double bpm) {
  return periodicities(onset, frame_rate, std::span<const double>(&bpm, 1))[0];
}

double fine_tempo(std::span<const double> onset, double frame_rate, double coarse) {
  const double first = coarse - 0.01 * coarse;
  const double last = coarse + 0.01 * coarse;
  std::vector<double> bpms;
  for (std::size_t k = 0;; ++k) {
    const double bpm = first + 0.01 * static_cast<double>(k);
    if (!(bpm <= last)) break;
    bpms.push_back(bpm);
  }
  const std::vector<double> scores = periodicities(onset, frame_rate, bpms);
  double best = coarse;
  double best_score = 0.0;
  for (std::size_t k = 0; k < bpms.size(); ++k) {
    if (scores[k] > best_score) {
      best = bpms[k];
      best_score = scores[k];
    }
  }
  return best;
}

// Golden-section search for the periodicity maximum within 0.01 BPM.
double refined_tempo(std::span<const double> onset, double frame_rate, double fine) {
  constexpr double g = 0.61803398875;
  double lo = fine - 0.01;
  double hi = fine + 0.01;
  double c1 = hi - g * (hi - lo);
  double c2 = lo + g * (hi - lo);
  double s1 = periodicity(onset, frame_rate, c1);
  double s2 = periodicity(onset, frame_rate, c2);
  while (hi - lo > 0.0001) {
    if (s1 > s2) {
      hi = c2;
      c2 = c1;
      s2 = s1;
      c1 = hi - g * (hi - lo);
      s1 = periodicity(onset, frame_rate, c1);
    } else {
      lo = c1;
      c1 = c2;
      s1 = s2;
      c2 = lo + g * (hi - lo);
      s2 = periodicity(onset, frame_rate, c2);
    }
  }
  return (lo + hi) / 2.0;
}

// x reduced into [0, period).
double wrap(double x, double period) {
  double r = std::fmod(x, period);
  if (r < 0.0) r += period;
  if (r >= period) r = 0.0;
  return r;
}

struct BarFeature {
  double values[4] = {0, 0, 0, 0};  // energy, low, high, onset per sample
};

// Bars of four beats starting at the first beat index >= `from` that is
// `phase` modulo 4, as many as end before `end`.
std::vector<BarFeature> candidate_bars(std::span<const GridCell> beats, std::size_t from,
                                       std::size_t end, std::size_t phase) {
  std::size_t start = from + (phase + 4 - from % 4) % 4;
  std::vector<BarFeature> rows;
  for (; start + 4 <= end; start += 4) {
    GridCell sum;
    for (std::size_t b = start; b < start + 4; ++b) {
      sum.energy += beats[b].energy;
      sum.low += beats[b].low;
      sum.high += beats[b].high;
      sum.onset += beats[b].onset;
      sum.samples += beats[b].samples;
    }
    const double count = static_cast<double>(std::max<std::uint64_t>(sum.samples, 1));
    rows.push_back({{sum.energy / count, sum.low / count, sum.high / count, sum.onset / count}});
  }
  return rows;
}

// The sum of the largest jumps between neighbouring bars, first and last bar
// left out: the candidate whose bars change most sharply at bar lines wins.
double downbeat_score(const std::vector<BarFeature>& rows, const double (&deviation)[4]) {
  if (rows.size() < 4) return 0.0;  // fewer than two bars once the ends are dropped
  const std::size_t inner = rows.size() - 2;
  std::vector<double> distances;
  for (std::size_t j = 2; j < rows.size() - 1; ++j) {
    double d = 0.0;
    for (int c = 0; c < 4; ++c) {
      const double step = (rows[j].values[c] - rows[j - 1].values[c]) / deviation[c];
      d += step * step;
    }
    distances.push_back(d);
  }
  std::sort(distances.begin(), distances.end(),
            [](double a, double b) { return a > b; });
  const std::size_t k = inner < 64 ? 3 : inner / 16;
  double score = 0.0;
  for (std::size_t i = 0; i < std::min(k, distances.size()); ++i) score += distances[i];
  return score;
}

}  // namespace

std::vector<float> mono_mixdown(std::span<const float> interleaved) {
  std::vector<float> mono((interleaved.size() + 1) / 2);
  for (std::size_t f = 0; f < mono.size(); ++f) {
    const std::size_t i = 2 * f;
    const double value = i + 1 < interleaved.size()
                             ? (static_cast<double>(interleaved[i]) + interleaved[i + 1]) * 0.5
                             : static_cast<double>(interleaved[i]);
    mono[f] = bounded_mono(value);
  }
  return mono;
}

namespace {

typedef float TwoFloats __attribute__((vector_size(8)));
typedef double TwoDoubles __attribute__((vector_size(16)));

TwoDoubles load_two(const float* from) {
  TwoFloats values;
  std::memcpy(&values, from, sizeof values);
  return __builtin_convertvector(values, TwoDoubles);
}

}  // namespace

// Two frames at a time in the lanes of one register, each lane exactly
// bounded_mono's arithmetic: the clamp as std::clamp's selections, and
// x - x == 0 true just for finite x.
void mono_mixdown(const float* left, const float* right, std::size_t frames, float* mono) {
  const TwoDoubles half = {0.5, 0.5}, lowest = {-kMonoLimit, -kMonoLimit}, highest = {kMonoLimit, kMonoLimit},
                   zero = {0.0, 0.0};
  std::size_t i = 0;
  for (; i + 2 <= frames; i += 2) {
    const TwoDoubles value = (load_two(left + i) + load_two(right + i)) * half;
    const TwoDoubles clamped = value < lowest ? lowest : (highest < value ? highest : value);
    const TwoFloats bounded = __builtin_convertvector(value - value == zero ? clamped : zero, TwoFloats);
    std::memcpy(mono + i, &bounded, sizeof bounded);
  }
  for (; i < frames; ++i) mono[i] = bounded_mono((static_cast<double>(left[i]) + right[i]) * 0.5);
}

std::vector<float> hann_window(std::size_t size) {
  std::vector<float> w(size);
  const float two_pi = static_cast<float>(2.0 * std::numbers::pi);
  for (std::size_t i = 0; i < size; ++i)
    w[i] = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(i) / static_cast<float>(size));
  return w;
}

FrameCutter::FrameCutter(std::size_t size, std::size_t hop) : size_(size), hop_(hop) {}

namespace {

constexpr std::size_t kFluxLanes = 4;
typedef float FluxRises __attribute__((vector_size(16)));
typedef double FluxSums __attribute__((vector_size(32)));

// The flux of four frames side by side: lane j sums the rises of rows[j + 1]
// over rows[j] in bin order, each exactly as a lone frame's sum would be,
// while the four chains of additions overlap instead of waiting on each
// other.
__attribute__((target_clones("avx2", "default")))
void flux_lanes(const float* const (&rows)[kFluxLanes + 1], double (&sums)[kFluxLanes]) {
  FluxSums sum = {0.0, 0.0, 0.0, 0.0};
  const FluxRises none = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < kOnsetLevels; ++k) {
    const FluxRises now = {rows[1][k], rows[2][k], rows[3][k], rows[4][k]};
    const FluxRises before = {rows[0][k], rows[1][k], rows[2][k], rows[3][k]};
    const FluxRises rise = now - before;
    // max(0, x) with NaN counting as 0, as positive_part.
    sum += __builtin_convertvector(rise > none ? rise : none, FluxSums);
  }
  for (std::size_t j = 0; j < kFluxLanes; ++j) sums[j] = sum[j];
}

}  // namespace

OnsetTracker::OnsetTracker()
    : cutter_(kOnsetWindow, kOnsetHop),
      window_(hann_window(kOnsetWindow)),
      fft_(kOnsetWindow),
      levels_((kBatchFrames + 1) * kOnsetLevels) {}

void OnsetTracker::push(std::span<const float> mono) {
  cutter_.push(mono, [this](const float* frame) {
    double* frame_in = fft_.input();
    for (std::size_t i = 0; i < kOnsetWindow; ++i) frame_in[i] = frame[i] * window_[i];
    fft_.execute();
    const std::complex<double>* spectrum = fft_.output();
    // The magnitudes and the logarithms' arguments over the whole frame in
    // vector registers, then the logarithms, in SIMD lanes as well: one per
    // bin of every frame, they were a good part of the whole analysis.
    float* level = levels_.data() + (1 + batched_) * kOnsetLevels;
    for (std::size_t k = 1; k < kOnsetBins; ++k) {
      const double re = spectrum[k].real(), im = spectrum[k].imag();
      level[k - 1] = 1.0f + 100.0f * static_cast<float>(std::sqrt(re * re + im * im));
    }
    dsp::ln_each(level, level, kOnsetLevels);
    if (++batched_ == kBatchFrames) add_batch_flux();
  });
  add_batch_flux();
}

// The flux of each batched frame: its rises over the frame before, summed
// in bin order; the very first frame has none.
void OnsetTracker::add_batch_flux() {
  std::size_t row = 1;
  if (flux_.empty() && batched_ > 0) {
    flux_.push_back(0.0);
    ++row;
  }
  for (; row <= batched_; row += kFluxLanes) {
    const std::size_t count = std::min(kFluxLanes, batched_ + 1 - row);
    const float* rows[kFluxLanes + 1];
    // Spare lanes repeat the last frame; their sums are dropped.
    for (std::size_t j = 0; j <= kFluxLanes; ++j)
      rows[j] = levels_.data() + (row - 1 + std::min(j, count)) * kOnsetLevels;
    double sums[kFluxLanes];
    flux_lanes(rows, sums);
    flux_.insert(flux_.end(), sums, sums + count);
  }
  if (batched_ > 0)
    std::copy_n(levels_.data() + batched_ * kOnsetLevels, kOnsetLevels, levels_.data());
  batched_ = 0;
}

std::vector<double> OnsetTracker::finish() const {
  const std::size_t frames = flux_.size();
  std::vector<double> onset(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t from = t >= kFluxMeanReach ? t - kFluxMeanReach : 0;
    const std::size_t to = std::min(frames - 1, t + kFluxMeanReach);
    double sum = 0.0;
    for (std::size_t u = from; u <= to; ++u) sum += flux_[u];
    onset[t] = positive_part(flux_[t] - sum / static_cast<double>(to - from + 1));
  }
  return onset;
}

std::vector<double> onset_envelope(std::span<const float> mono) {
  OnsetTracker tracker;
  tracker.push(mono);
  return tracker.finish();
}

namespace {

// Four doubles side by side (one AVX register, or two SSE2 ones): each lane
// is computed exactly as a lone double would be.
typedef double Lanes __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 4;

// The phasor of one frequency: turned by `rot` every frame, renormalised only
// when rounding has let it drift noticeably.
struct Phasor {
  double rot_re, rot_im;
};

Phasor phasor_for(double frame_rate, double frequency) {
  const double step = -2.0 * std::numbers::pi * frequency / frame_rate;
  return {std::cos(step), std::sin(step)};
}

void renormalise(double& z_re, double& z_im) {
  const double norm = z_re * z_re + z_im * z_im;
  if (norm < 0.9999 || norm > 1.0001) {
    const double magnitude = std::sqrt(norm);
    z_re /= magnitude;
    z_im /= magnitude;
  }
}

// Eight frequencies at once, in two groups of lanes: every lane does the
// additions and products of the one-frequency loop in the same order, so
// each coefficient is the same to the bit; the eight chains of products
// then overlap instead of waiting on each other.
__attribute__((target_clones("avx2", "default")))
void eight_components(std::span<const double> onset, const Phasor* phasors, std::complex<double>* out) {
  Lanes rot_re[2], rot_im[2];
  for (std::size_t g = 0; g < 2; ++g)
    for (std::size_t l = 0; l < kLanes; ++l) {
      rot_re[g][l] = phasors[g * kLanes + l].rot_re;
      rot_im[g][l] = phasors[g * kLanes + l].rot_im;
    }
  Lanes z_re[2] = {{1, 1, 1, 1}, {1, 1, 1, 1}}, z_im[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  Lanes sum_re[2] = {z_im[0], z_im[0]}, sum_im[2] = {z_im[0], z_im[0]};
  for (const double value : onset) {
    const Lanes v = {value, value, value, value};
    for (std::size_t g = 0; g < 2; ++g) {
      sum_re[g] += v * z_re[g];
      sum_im[g] += v * z_im[g];
      const Lanes re = z_re[g] * rot_re[g] - z_im[g] * rot_im[g];
      const Lanes im = z_re[g] * rot_im[g] + z_im[g] * rot_re[g];
      z_re[g] = re;
      z_im[g] = im;
      const Lanes norm = re * re + im * im;
      const auto drifted = (norm < 0.9999) | (norm > 1.0001);
      if (drifted[0] | drifted[1] | drifted[2] | drifted[3])
        for (std::size_t l = 0; l < kLanes; ++l) {
          double lane_re = z_re[g][l], lane_im = z_im[g][l];
          renormalise(lane_re, lane_im);
          z_re[g][l] = lane_re;
          z_im[g][l] = lane_im;
        }
    }
  }
  for (std::size_t g = 0; g < 2; ++g)
    for (std::size_t l = 0; l < kLanes; ++l) out[g * kLanes + l] = {sum_re[g][l], sum_im[g][l]};
}

}  // namespace

std::complex<double> onset_component(std::span<const double> onset, double frame_rate,
                                     double frequency) {
  std::complex<double> out;
  onset_components(onset, frame_rate, std::span<const double>(&frequency, 1), &out);
  return out;
}

void onset_components(std::span<const double> onset, double frame_rate, std::span<const double> frequencies,
                      std::complex<double>* out) {
  constexpr std::size_t kGroup = 2 * kLanes;
  for (std::size_t first = 0; first < frequencies.size(); first += kGroup) {
    // A short last group fills its spare lanes with a frequency of 0.
    Phasor phasors[kGroup];
    std::complex<double> values[kGroup];
    const std::size_t count = std::min(kGroup, frequencies.size() - first);
    for (std::size_t i = 0; i < kGroup; ++i)
      phasors[i] = phasor_for(frame_rate, i < count ? frequencies[first + i] : 0.0);
    eight_components(onset, phasors, values);
    std::copy(values, values + count, out + first);
  }
}

BeatGrid find_beat_grid(std::span<const double> onset, double frame_rate) {
  double total = 0.0;
  for (const double value : onset) total += value;
  if (onset.size() < kMinOnsetFrames || !(total > 0.0) || !(frame_rate > 0.0)) return {};

  const double coarse = coarse_tempo(onset, frame_rate);
  const double fine = fine_tempo(onset, frame_rate, coarse);
  BeatGrid grid;
  grid.tempo = refined_tempo(onset, frame_rate, fine);

  const double beat_hz = grid.tempo / 60.0;
  const double period = 1.0 / beat_hz;
  const std::complex<double> d = onset_component(onset, frame_rate, beat_hz);
  const double angle = wrap(-std::atan2(d.imag(), d.real()), 2.0 * std::numbers::pi);
  grid.first_beat = wrap(angle / (2.0 * std::numbers::pi) * period + kOnsetDelaySeconds, period);
  grid.grid_strength = std::min(1.0, 2.0 * std::abs(d) / total);
  return grid;
}

GridAccumulator::GridAccumulator(std::uint32_t sample_rate, std::uint64_t frames,
                                 std::span<const GridSpec> grids)
    : rate_(sample_rate),
      lows_(low_pass(150.0, sample_rate)),
      highs_(high_pass(4000.0, sample_rate)) {
  for (const GridSpec& spec : grids) {
    Grid grid;
    grid.spec = spec;
    if (sample_rate != 0 && spec.period > 0.0) {
      const double count = std::floor((static_cast<double>(frames) / rate_ - spec.origin) / spec.period);
      if (count > 0.0) {
        grid.count = count;
        grid.cells.resize(static_cast<std::size_t>(count));
      }
    }
    grids_.push_back(std::move(grid));
  }
}

std::ptrdiff_t GridAccumulator::cell_of(const Grid& grid, double seconds) const {
  const double index = std::floor((seconds - grid.spec.origin) / grid.spec.period);
  return index >= 0.0 && index < grid.count ? static_cast<std::ptrdiff_t>(index) : -1;
}

double GridAccumulator::cell_at(const Grid& grid, std::uint64_t sample) const {
  return std::floor((static_cast<double>(sample) / rate_ - grid.spec.origin) / grid.spec.period);
}

// The first sample in [from, to] whose cell is at least `cell` (`to` when
// none is). The cell of a sample never decreases with the sample, so a
// guess from the grid's arithmetic, moved until the exact test agrees,
// finds the same boundary as testing every sample would.
std::uint64_t GridAccumulator::first_sample_of(const Grid& grid, double cell, std::uint64_t from,
                                               std::uint64_t to) const {
  const double guess = std::ceil((grid.spec.origin + cell * grid.spec.period) * rate_);
  std::uint64_t at = from;
  if (guess >= static_cast<double>(to))
    at = to;
  else if (guess > static_cast<double>(from))
    at = static_cast<std::uint64_t>(guess);
  while (at > from && cell_at(grid, at - 1) >= cell) --at;
  while (at < to && cell_at(grid, at) < cell) ++at;
  return at;
}

namespace {

// Two doubles side by side (one SSE2 register): each lane is computed
// exactly as a lone double would be.
typedef double Pair __attribute__((vector_size(16)));

// The low-pass and the high-pass side by side, in two lanes: one section's
// step for both costs what it costs for one, and every lane's value is the
// one biquad_step gives.
struct FilterPair {
  Pair b0, b1, b2, a1, a2;
  Pair z1[2], z2[2];  // the two sections in cascade

  FilterPair(const FourthOrder& low, const FourthOrder& high)
      : b0{low.coefficients.b0, high.coefficients.b0},
        b1{low.coefficients.b1, high.coefficients.b1},
        b2{low.coefficients.b2, high.coefficients.b2},
        a1{low.coefficients.a1, high.coefficients.a1},
        a2{low.coefficients.a2, high.coefficients.a2},
        z1{{low.first.z1, high.first.z1}, {low.second.z1, high.second.z1}},
        z2{{low.first.z2, high.first.z2}, {low.second.z2, high.second.z2}} {}

  void store(FourthOrder& low, FourthOrder& high) const {
    low.first = {z1[0][0], z2[0][0]};
    high.first = {z1[0][1], z2[0][1]};
    low.second = {z1[1][0], z2[1][0]};
    high.second = {z1[1][1], z2[1][1]};
  }

  // The same arithmetic, in the same order, as kdsp::biquad_step.
  Pair section(std::size_t s, Pair x) {
    const Pair y = b0 * x + z1[s];
    z1[s] = b1 * x - a1 * y + z2[s];
    z2[s] = b2 * x - a2 * y;
    return y;
  }
  Pair run(double x) { return section(1, section(0, Pair{x, x})); }
};

enum class Filtering { run, run_and_keep, kept };

// Adds `count` samples to N cells at once: the squares of each sample once,
// then each cell's sums (energies two cells to a register, low and high
// sums one cell to a register), each in sample order exactly as a lone
// cell's would be, while the filters' chains and the cells' additions
// overlap.
template <std::size_t N, Filtering kFiltering>
void add_to_cells(const float* mono, std::size_t count, FourthOrder& lows, FourthOrder& highs,
                  double* lows_seen, double* highs_seen, GridCell* const* cells) {
  constexpr std::size_t kEnergyPairs = (N + 1) / 2;
  FilterPair filters(lows, highs);
  Pair low_high[N], energy[kEnergyPairs];
  for (std::size_t g = 0; g < N; ++g) low_high[g] = Pair{cells[g]->low, cells[g]->high};
  for (std::size_t p = 0; p < kEnergyPairs; ++p)
    energy[p] = Pair{cells[2 * p]->energy, 2 * p + 1 < N ? cells[2 * p + 1]->energy : 0.0};
  for (std::size_t i = 0; i < count; ++i) {
    const double x = mono[i];
    Pair filtered;
    if constexpr (kFiltering == Filtering::kept) {
      filtered = Pair{lows_seen[i], highs_seen[i]};
    } else {
      filtered = filters.run(x);
      if constexpr (kFiltering == Filtering::run_and_keep) {
        lows_seen[i] = filtered[0];
        highs_seen[i] = filtered[1];
      }
    }
    const Pair squares = filtered * filtered;
    const double x_squared = x * x;
    const Pair x_squares = {x_squared, x_squared};
    for (std::size_t g = 0; g < N; ++g) low_high[g] += squares;
    for (std::size_t p = 0; p < kEnergyPairs; ++p) energy[p] += x_squares;
  }
  for (std::size_t g = 0; g < N; ++g) {
    cells[g]->energy = energy[g / 2][g % 2];
    cells[g]->low = low_high[g][0];
    cells[g]->high = low_high[g][1];
    cells[g]->samples += count;
  }
  if constexpr (kFiltering != Filtering::kept) filters.store(lows, highs);
}

template <Filtering kFiltering>
void add_to_some_cells(std::size_t n, const float* mono, std::size_t count, FourthOrder& lows,
                       FourthOrder& highs, double* lows_seen, double* highs_seen, GridCell* const* cells) {
  static_assert(GridAccumulator::kFusedGrids == 5);
  switch (n) {
    case 1: return add_to_cells<1, kFiltering>(mono, count, lows, highs, lows_seen, highs_seen, cells);
    case 2: return add_to_cells<2, kFiltering>(mono, count, lows, highs, lows_seen, highs_seen, cells);
    case 3: return add_to_cells<3, kFiltering>(mono, count, lows, highs, lows_seen, highs_seen, cells);
    case 4: return add_to_cells<4, kFiltering>(mono, count, lows, highs, lows_seen, highs_seen, cells);
    default: return add_to_cells<5, kFiltering>(mono, count, lows, highs, lows_seen, highs_seen, cells);
  }
}

}  // namespace

void GridAccumulator::add_run(const float* mono, std::size_t count, GridCell* const* targets) {
  const std::size_t n = grids_.size();
  if (n == 0) return;
  if (n <= kFusedGrids) {
    add_to_some_cells<Filtering::run>(n, mono, count, lows_, highs_, nullptr, nullptr, targets);
    return;
  }
  // More grids than one loop holds: the first group keeps the filters'
  // output for the others.
  lows_seen_.resize(count);
  highs_seen_.resize(count);
  add_to_some_cells<Filtering::run_and_keep>(kFusedGrids, mono, count, lows_, highs_, lows_seen_.data(),
                                             highs_seen_.data(), targets);
  for (std::size_t g = kFusedGrids; g < n; g += kFusedGrids)
    add_to_some_cells<Filtering::kept>(std::min(kFusedGrids, n - g), mono, count, lows_, highs_,
                                       lows_seen_.data(), highs_seen_.data(), targets + g);
}

// The block is cut into runs in which no grid crosses into another cell;
// each run goes through the filters once and into every grid's cell.
void GridAccumulator::push(std::span<const float> mono) {
  const std::uint64_t first = next_sample_;
  const std::uint64_t end = first + mono.size();
  targets_.resize(grids_.size());
  std::uint64_t at = first;
  while (at < end) {
    std::uint64_t stop = end;
    for (std::size_t g = 0; g < grids_.size(); ++g) {
      Grid& grid = grids_[g];
      targets_[g] = &idle_;
      if (grid.cells.empty()) continue;
      const double cell = cell_at(grid, at);
      if (!(cell >= 0.0)) {  // before the grid's first cell
        stop = std::min(stop, first_sample_of(grid, 0.0, at, end));
      } else if (cell < grid.count) {  // else past its last whole cell
        targets_[g] = &grid.cells[static_cast<std::size_t>(cell)];
        stop = std::min(stop, first_sample_of(grid, cell + 1.0, at + 1, end));
      }
    }
    add_run(mono.data() + (at - first), static_cast<std::size_t>(stop - at), targets_.data());
    at = stop;
  }
  next_sample_ = end;
}

void GridAccumulator::add_onsets(std::span<const double> onset) {
  for (std::size_t t = 0; t < onset.size(); ++t) {
    const double seconds = static_cast<double>(t * kOnsetHop) / rate_ + kOnsetDelaySeconds;
    for (Grid& grid : grids_) {
      const std::ptrdiff_t k = cell_of(grid, seconds);
      if (k >= 0) grid.cells[static_cast<std::size_t>(k)].onset += onset[t];
    }
  }
}

std::vector<GridCell> grid_cells(std::span<const float> mono, std::span<const double> onset,
                                 std::uint32_t sample_rate, double origin, double period) {
  const GridSpec spec{origin, period};
  GridAccumulator grids(sample_rate, mono.size(), {&spec, 1});
  if (grids.cells(0).empty()) return {};
  grids.push(mono);
  grids.add_onsets(onset);
  return std::move(grids.cells(0));
}

int downbeat_phase(std::span<const GridCell> beats) {
  if (beats.size() < kMinBeatsForDownbeat) return 0;

  // Leading and trailing near-silence would make every phase look alike.
  std::vector<double> energies;
  for (const GridCell& beat : beats) energies.push_back(beat.energy);
  std::sort(energies.begin(), energies.end(), [](double a, double b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;  // NaN last, a strict order
  });
  const double threshold = energies[energies.size() / 2] * 1e-6;
  std::size_t first_loud = 0, end = beats.size();
  bool any_loud = false;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (beats[i].energy > threshold) {
      if (!any_loud) first_loud = i;
      any_loud = true;
      end = i + 1;
    }
  }

  std::vector<BarFeature> candidates[4];
  for (std::size_t q = 0; q < 4; ++q) candidates[q] = candidate_bars(beats, first_loud, end, q);

  double mean[4] = {0, 0, 0, 0}, deviation[4] = {0, 0, 0, 0};
  std::size_t rows = 0;
  for (const auto& bars : candidates)
    for (const BarFeature& row : bars) {
      for (int c = 0; c < 4; ++c) mean[c] += row.values[c];
      ++rows;
    }
  const double row_count = static_cast<double>(std::max<std::size_t>(rows, 1));
  for (double& m : mean) m /= row_count;
  for (const auto& bars : candidates)
    for (const BarFeature& row : bars)
      for (int c = 0; c < 4; ++c) deviation[c] += (row.values[c] - mean[c]) * (row.values[c] - mean[c]);
  for (double& d : deviation) {
    d = std::sqrt(d / row_count);
    if (!(d >= 1e-9)) d = 1e-9;
  }

  int phase = 0;
  double best = downbeat_score(candidates[0], deviation);
  for (int q = 1; q < 4; ++q) {
    const double score = downbeat_score(candidates[q], deviation);
    if (score > best) {
      best = score;
      phase = q;
    }
  }
  return phase;
}

std::vector<BarLevel> bar_levels(std::span<const GridCell> bars) {
  std::vector<BarLevel> levels;
  levels.reserve(bars.size());
  for (const GridCell& bar : bars) {
    const double samples = static_cast<double>(std::max<std::uint64_t>(bar.samples, 1));
    levels.push_back(
        {static_cast<float>(10.0 * std::log10(std::max(bar.energy / samples, 1e-15))),
         static_cast<float>(bar.low / std::max(bar.energy, 1e-30))});
  }
  return levels;
}

namespace {

using Clock = std::chrono::steady_clock;

// The mono samples of the first pass kept in an unnamed temporary file, so
// that the second pass reads them back instead of decoding the track again.
// Past its ceiling, or when a write fails, it gives up and the track is
// decoded again.
class MonoSpill {
 public:
  // 512 MiB: about 46 minutes at 48 kHz.
  static constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 27;

  MonoSpill() : file_(std::tmpfile()) {}
  ~MonoSpill() {
    if (file_ != nullptr) std::fclose(file_);
  }
  MonoSpill(const MonoSpill&) = delete;
  MonoSpill& operator=(const MonoSpill&) = delete;

  void write(std::span<const float> mono) {
    if (!usable()) return;
    written_ += mono.size();
    if (written_ > kMaxSamples || std::fwrite(mono.data(), sizeof(float), mono.size(), file_) != mono.size())
      failed_ = true;
  }
  bool usable() const { return file_ != nullptr && !failed_; }
  // Back to the start for reading; false when that fails.
  bool rewind() { return usable() && std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0; }
  // Reads up to `count` samples; a read error gives an error.
  Result<std::size_t> read(float* into, std::size_t count) {
    const std::size_t got = std::fread(into, sizeof(float), count, file_);
    if (got < count && std::ferror(file_)) return Error("reading: the analysis's scratch file could not be read");
    return got;
  }

 private:
  std::FILE* file_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// The mono blocks of one pass over a track, with the time spent reading:
// from the track's reader, or from the first pass's spill.
class MonoPass {
 public:
  static constexpr std::size_t kBlockFrames = 65536;

  MonoPass(std::unique_ptr<audio::BlockReader> reader, double& reading_seconds)
      : stereo_(audio::as_stereo(std::move(reader))),
        reading_seconds_(reading_seconds),
        left_(kBlockFrames),
        right_(kBlockFrames) {}
  MonoPass(MonoSpill& spill, std::uint32_t sample_rate, double& reading_seconds)
      : spill_(&spill), spill_rate_(sample_rate), reading_seconds_(reading_seconds) {}

  std::uint32_t sample_rate() const { return spill_ != nullptr ? spill_rate_ : stereo_->sample_rate(); }

  // The next block's mono samples into `mono` (kBlockFrames long); 0 at the
  // end of the track.
  Result<std::size_t> next(std::vector<float>& mono) {
    const auto started = Clock::now();
    Result<std::size_t> got = spill_ != nullptr ? spill_->read(mono.data(), kBlockFrames) : read_stereo(mono);
    reading_seconds_ += std::chrono::duration<double>(Clock::now() - started).count();
    return got;
  }

 private:
  Result<std::size_t> read_stereo(std::vector<float>& mono) {
    float* const out[2] = {left_.data(), right_.data()};
    auto got = stereo_->read(out, kBlockFrames);
    if (got) mono_mixdown(left_.data(), right_.data(), *got, mono.data());
    return got;
  }

  std::unique_ptr<audio::BlockReader> stereo_;
  MonoSpill* spill_ = nullptr;
  std::uint32_t spill_rate_ = 0;
  double& reading_seconds_;
  std::vector<float> left_, right_;
};

using MonoConsumer = std::function<void(std::span<const float>)>;

// Reads a pass to its end (or to `limit` frames and one block more) and
// hands every block to each consumer in order. With a crew, consumer i runs
// on worker i while this thread reads the next block; consumers beyond the
// crew run here. Returns the frames read.
Result<std::uint64_t> run_pass(MonoPass& pass, std::span<const MonoConsumer> consumers, audio::BlockCrew* crew,
                               std::uint64_t limit) {
  std::vector<float> blocks[2] = {std::vector<float>(MonoPass::kBlockFrames),
                                  std::vector<float>(MonoPass::kBlockFrames)};
  const std::size_t helpers = crew != nullptr ? std::min(crew->size(), consumers.size()) : 0;
  std::uint64_t total = 0;
  int current = 0;
  auto got = pass.next(blocks[current]);
  while (got && *got > 0) {
    const std::span<const float> block(blocks[current].data(), *got);
    if (total + block.size() > limit) return total + block.size();
    if (helpers > 0)
      crew->start([&](std::size_t worker) {
        if (worker < helpers) consumers[worker](block);
      });
    for (std::size_t c = helpers; c < consumers.size(); ++c) consumers[c](block);
    auto next = pass.next(blocks[1 - current]);
    if (helpers > 0 && !crew->finish()) return Error("the analysis failed on one of its threads");
    total += block.size();
    got = std::move(next);
    current = 1 - current;
  }
  if (!got) return std::move(got).error();
  return total;
}

// Where bar 1 starts when it starts `phase` beats after the first beat:
// moved back by whole bars while it stays at -0.05 s or later.
double downbeat_at(double first_beat, int phase, double beat) {
  double at = first_beat + phase * beat;
  while (at - 4.0 * beat >= -0.05) at -= 4.0 * beat;
  return at;
}

}  // namespace

// The analysis, with the first pass's mono kept for the second when
// `spill` (for tracks whose decoding costs more than reading back).
Result<Analysis> analyse(const TrackOpener& open, const AnalysisOptions& options, AnalysisTimings* timings,
                         bool spill) {
  const auto started = Clock::now();
  double reading = 0.0;
  Analysis analysis;
  analysis.version = 1;
  analysis.tempo = 120.0;
  analysis.edited = false;

  // Up to two helpers: the envelope and the key in the first pass, the
  // cells in the second.
  std::unique_ptr<audio::BlockCrew> crew;
  if (options.threads > 1) {
    crew = std::make_unique<audio::BlockCrew>(std::min<std::size_t>(audio::crew_size(options.threads) - 1, 2));
  }

  // First pass: the onset envelope and the key.
  auto first = open();
  if (!first) return std::move(first).error();
  MonoPass pass(std::move(*first), reading);
  const std::uint32_t sample_rate = pass.sample_rate();
  const double rate = sample_rate;
  OnsetTracker onsets;
  KeyTracker key(sample_rate);
  std::optional<MonoSpill> kept;
  if (spill) kept.emplace();
  std::uint64_t frames = 0;
  // A rate of 0 comes from no real file; the track is then taken as empty.
  if (sample_rate != 0) {
    // The spill is written here, on the reading thread, as the blocks come.
    const MonoConsumer listeners[] = {[&](std::span<const float> mono) { onsets.push(mono); },
                                      [&](std::span<const float> mono) { key.push(mono); },
                                      [&](std::span<const float> mono) {
                                        if (kept) kept->write(mono);
                                      }};
    auto read = run_pass(pass, listeners, crew.get(), UINT64_MAX);
    if (!read) return std::move(read).error();
    frames = *read;
  }
  analysis.seconds = sample_rate == 0 ? 0.0 : static_cast<double>(frames) / rate;
  const std::vector<double> onset = onsets.finish();
  const BeatGrid grid = find_beat_grid(onset, rate / static_cast<double>(kOnsetHop));
  analysis.tempo = grid.tempo;
  analysis.grid_strength = grid.grid_strength;

  // Second pass: the beat cells, and the bar cells of every downbeat phase
  // at once, since the phase comes from the beat cells.
  const double beat = 60.0 / grid.tempo;
  double first_beat = grid.first_beat;
  if (first_beat > beat - 0.05) first_beat -= beat;
  std::vector<GridSpec> specs = {{first_beat, beat}};
  for (int phase = 0; phase < 4; ++phase) specs.push_back({downbeat_at(first_beat, phase, beat), 4.0 * beat});
  GridAccumulator grids(sample_rate, frames, specs);
  bool any_cells = false;
  for (std::size_t g = 0; g < specs.size(); ++g) any_cells = any_cells || !grids.cells(g).empty();
  if (any_cells) {
    std::optional<MonoPass> second;
    if (kept && kept->rewind()) {
      second.emplace(*kept, sample_rate, reading);
    } else {
      auto again = open();
      if (!again) return std::move(again).error();
      second.emplace(std::move(*again), reading);
    }
    const MonoConsumer summing[] = {[&](std::span<const float> mono) { grids.push(mono); }};
    auto read = run_pass(*second, summing, crew.get(), frames);
    if (!read) return std::move(read).error();
    if (*read != frames || second->sample_rate() != sample_rate)
      return Error("reading: the file changed while it was being analysed");
    grids.add_onsets(onset);
  }
  const int phase = downbeat_phase(grids.cells(0));
  analysis.first_beat = specs[1 + static_cast<std::size_t>(phase)].origin;
  const std::vector<GridCell>& bars = grids.cells(1 + static_cast<std::size_t>(phase));
  analysis.bars = bar_levels(bars);
  analysis.markers = find_markers(bars, analysis.bars);
  analysis.key = key.finish();

  if (timings != nullptr) {
    timings->reading_seconds = reading;
    timings->analysis_seconds =
        std::chrono::duration<double>(Clock::now() - started).count() - reading;
  }
  return analysis;
}

Result<Analysis> analyse_track(const TrackOpener& open, const AnalysisOptions& options, AnalysisTimings* timings) {
  return analyse(open, options, timings, false);
}

Result<Analysis> analyse_audio_file(const std::string& path, const AnalysisOptions& options,
                                    AnalysisTimings* timings) {
  // A WAV file reads back as quickly as a spill would; anything else (MP3,
  // AAC, FLAC...) is decoded once and its mono kept for the second pass.
  std::string ext = file_extension_hint(path);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return analyse(
      [&path]() -> Result<std::unique_ptr<audio::BlockReader>> {
        auto stream = audio::DecodedStream::open(path);
        if (!stream) return std::move(stream).error();
        return std::unique_ptr<audio::BlockReader>(std::move(*stream));
      },
      options, timings, ext != "wav");
}

Analysis analyse_set_track(std::span<const float> samples, std::uint32_t sample_rate) {
  auto analysis = analyse_track([&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    return std::unique_ptr<audio::BlockReader>(
        std::make_unique<audio::InterleavedStereoReader>(samples, sample_rate));
  });
  // Samples in memory always read, twice alike.
  return std::move(analysis).value();
}

Analysis analyse_set_track(const DecodedAudio& audio) {
  return analyse_set_track(audio.samples, audio.sample_rate);
}

}  // namespace sorvani::analysis
