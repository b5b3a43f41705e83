#include "integrations/analysis/track_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "daw/fft/fft.h"
#include "keltra-dsp/src/primitives.h"
#include "integrations/analysis/key.h"
#include "integrations/analysis/sections.h"

namespace sorvani {
namespace {

constexpr std::size_t kOnsetBins = kOnsetWindow / 2;  // bins 1 .. kOnsetBins - 1 are used
constexpr std::size_t kFluxMeanReach = 21;            // frames each side of the local mean
constexpr std::size_t kMinOnsetFrames = 64;
constexpr std::size_t kMinBeatsForDownbeat = 64;
// Mono values are kept within this bound (120 dB above full scale) so that no
// square, spectrum or logarithm of a lying file overflows into inf or NaN.
constexpr double kMonoLimit = 1e6;

// max(0, x), with NaN counting as 0.
template <class T>
T positive_part(T x) {
  return x > T(0) ? x : T(0);
}

// Two identical sections in cascade: a fourth-order filter. The analysis's
// sections divide by 1.414, not sqrt(2).
struct FourthOrder {
  kdsp::BiquadCoefficients coefficients;
  kdsp::BiquadState first, second;

  double run(double x) {
    return kdsp::biquad_step(coefficients, second, kdsp::biquad_step(coefficients, first, x));
  }
};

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

// How strongly the onsets repeat at a tempo, its double and its quadruple.
double periodicity(std::span<const double> onset, double frame_rate, double bpm) {
  return std::abs(onset_component(onset, frame_rate, bpm / 60.0)) +
         std::abs(onset_component(onset, frame_rate, 2.0 * bpm / 60.0)) +
         std::abs(onset_component(onset, frame_rate, 4.0 * bpm / 60.0));
}

double fine_tempo(std::span<const double> onset, double frame_rate, double coarse) {
  double best = coarse;
  double best_score = 0.0;
  const double first = coarse - 0.01 * coarse;
  const double last = coarse + 0.01 * coarse;
  for (std::size_t k = 0;; ++k) {
    const double bpm = first + 0.01 * static_cast<double>(k);
    if (!(bpm <= last)) break;
    const double score = periodicity(onset, frame_rate, bpm);
    if (score > best_score) {
      best = bpm;
      best_score = score;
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
    mono[f] = std::isfinite(value)
                  ? static_cast<float>(std::clamp(value, -kMonoLimit, kMonoLimit))
                  : 0.0f;
  }
  return mono;
}

std::vector<float> hann_window(std::size_t size) {
  std::vector<float> w(size);
  const float two_pi = static_cast<float>(2.0 * std::numbers::pi);
  for (std::size_t i = 0; i < size; ++i)
    w[i] = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(i) / static_cast<float>(size));
  return w;
}

std::vector<double> onset_envelope(std::span<const float> mono) {
  if (mono.size() < kOnsetWindow) return {};
  const std::size_t frames = (mono.size() - kOnsetWindow) / kOnsetHop + 1;
  const std::vector<float> window = hann_window(kOnsetWindow);
  Fft fft(kOnsetWindow);
  std::vector<std::complex<double>> buffer(kOnsetWindow);
  std::vector<float> previous(kOnsetBins - 1), current(kOnsetBins - 1);
  std::vector<double> flux(frames, 0.0);

  for (std::size_t t = 0; t < frames; ++t) {
    const float* frame = mono.data() + t * kOnsetHop;
    for (std::size_t i = 0; i < kOnsetWindow; ++i) buffer[i] = {frame[i] * window[i], 0.0};
    fft.forward(buffer);
    for (std::size_t k = 1; k < kOnsetBins; ++k) {
      const double re = buffer[k].real(), im = buffer[k].imag();
      const float magnitude = static_cast<float>(std::sqrt(re * re + im * im));
      current[k - 1] = std::log(1.0f + 100.0f * magnitude);
    }
    if (t > 0) {
      double sum = 0.0;
      for (std::size_t k = 0; k < current.size(); ++k)
        sum += positive_part(current[k] - previous[k]);
      flux[t] = sum;
    }
    std::swap(previous, current);
  }

  std::vector<double> onset(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::size_t from = t >= kFluxMeanReach ? t - kFluxMeanReach : 0;
    const std::size_t to = std::min(frames - 1, t + kFluxMeanReach);
    double sum = 0.0;
    for (std::size_t u = from; u <= to; ++u) sum += flux[u];
    onset[t] = positive_part(flux[t] - sum / static_cast<double>(to - from + 1));
  }
  return onset;
}

std::complex<double> onset_component(std::span<const double> onset, double frame_rate,
                                     double frequency) {
  const double step = -2.0 * std::numbers::pi * frequency / frame_rate;
  const double rot_re = std::cos(step), rot_im = std::sin(step);
  double z_re = 1.0, z_im = 0.0;
  double sum_re = 0.0, sum_im = 0.0;
  for (const double value : onset) {
    sum_re += value * z_re;
    sum_im += value * z_im;
    const double re = z_re * rot_re - z_im * rot_im;
    const double im = z_re * rot_im + z_im * rot_re;
    z_re = re;
    z_im = im;
    // Renormalise only when rounding has let the phasor drift noticeably.
    const double norm = z_re * z_re + z_im * z_im;
    if (norm < 0.9999 || norm > 1.0001) {
      const double magnitude = std::sqrt(norm);
      z_re /= magnitude;
      z_im /= magnitude;
    }
  }
  return {sum_re, sum_im};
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

std::vector<GridCell> grid_cells(std::span<const float> mono, std::span<const double> onset,
                                 std::uint32_t sample_rate, double origin, double period) {
  if (sample_rate == 0 || !(period > 0.0)) return {};
  const double rate = sample_rate;
  const double count_f =
      std::floor((static_cast<double>(mono.size()) / rate - origin) / period);
  if (!(count_f > 0.0)) return {};
  const auto count = static_cast<std::size_t>(count_f);
  std::vector<GridCell> cells(count);

  const auto cell_of = [&](double seconds) -> std::ptrdiff_t {
    const double index = std::floor((seconds - origin) / period);
    return index >= 0.0 && index < count_f ? static_cast<std::ptrdiff_t>(index) : -1;
  };

  FourthOrder highs = high_pass(4000.0, rate);
  FourthOrder lows = low_pass(150.0, rate);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const double x = mono[i];
    const double low = lows.run(x);
    const double high = highs.run(x);
    const std::ptrdiff_t k = cell_of(static_cast<double>(i) / rate);
    if (k < 0) continue;
    GridCell& cell = cells[static_cast<std::size_t>(k)];
    cell.energy += x * x;
    cell.low += low * low;
    cell.high += high * high;
    cell.samples += 1;
  }
  for (std::size_t t = 0; t < onset.size(); ++t) {
    const double seconds = static_cast<double>(t * kOnsetHop) / rate + kOnsetDelaySeconds;
    const std::ptrdiff_t k = cell_of(seconds);
    if (k >= 0) cells[static_cast<std::size_t>(k)].onset += onset[t];
  }
  return cells;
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

Analysis analyse_set_track(std::span<const float> samples, std::uint32_t sample_rate) {
  Analysis analysis;
  analysis.version = 1;
  analysis.tempo = 120.0;
  analysis.edited = false;
  // A rate of 0 comes from no real file; the track is then taken as empty.
  const std::vector<float> mono =
      sample_rate == 0 ? std::vector<float>() : mono_mixdown(samples);
  const double rate = sample_rate;
  analysis.seconds = sample_rate == 0 ? 0.0 : static_cast<double>(mono.size()) / rate;

  const std::vector<double> onset = onset_envelope(mono);
  const BeatGrid grid = find_beat_grid(onset, rate / static_cast<double>(kOnsetHop));
  analysis.tempo = grid.tempo;
  analysis.grid_strength = grid.grid_strength;

  const double beat = 60.0 / grid.tempo;
  double first_beat = grid.first_beat;
  if (first_beat > beat - 0.05) first_beat -= beat;
  const std::vector<GridCell> beats = grid_cells(mono, onset, sample_rate, first_beat, beat);
  first_beat += downbeat_phase(beats) * beat;
  while (first_beat - 4.0 * beat >= -0.05) first_beat -= 4.0 * beat;
  analysis.first_beat = first_beat;

  const std::vector<GridCell> bars = grid_cells(mono, onset, sample_rate, first_beat, 4.0 * beat);
  analysis.bars = bar_levels(bars);
  analysis.markers = find_markers(bars, analysis.bars);
  analysis.key = find_key(mono, sample_rate);
  return analysis;
}

Analysis analyse_set_track(const DecodedAudio& audio) {
  return analyse_set_track(audio.samples, audio.sample_rate);
}

}  // namespace sorvani
