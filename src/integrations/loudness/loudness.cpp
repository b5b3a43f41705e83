#include "integrations/loudness/loudness.h"

// The true peak's vector helpers are always inlined, so no 32-byte vector
// ever crosses a call: GCC's note on their ABI without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sorvani::loudness {
namespace {

// max() that ignores NaN in the candidate.
void raise_to(double& peak, double candidate) {
  if (candidate > peak) peak = candidate;
}

// One sample through a channel's K-weighting. A sample that is not a
// finite number counts as silence: it would otherwise stay in the filters'
// memory and leave every later block without a loudness.
[[gnu::always_inline]] inline double k_weighted(KWeightingFilter& f, double x) {
  const double y = kdsp::biquad_step(f.pre, f.pre_state, kdsp::finite_or_zero(x));
  return kdsp::biquad_step(f.high_pass, f.high_pass_state, y);
}

// The true-peak step of one channel over a block, from the detector's
// position on; the caller moves the position on afterwards.
template <class T>
void feed_channel(TruePeakDetector& d, std::size_t channel, const T* samples, std::size_t frames) {
  auto& h = d.history[channel];
  std::size_t position = d.position;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = kdsp::finite_or_zero(samples[i]);
    raise_to(d.peak, std::fabs(x));
    h[position] = x;
    h[position + kTruePeakTaps] = x;
    const double* window = h.data() + position + 1;
    for (const auto& taps : d.phases) {
      double y = 0.0;
      for (std::size_t k = 0; k < kTruePeakTaps; ++k) y += taps[k] * window[k];
      raise_to(d.peak, std::fabs(y));
    }
    position = position + 1 == kTruePeakTaps ? 0 : position + 1;
  }
}

// Four doubles side by side in vector registers (two SSE2 registers on any
// x86-64, one AVX register where the processor has it): each lane is
// computed exactly as a lone double would be, so the figures do not depend
// on the machine.
typedef double Lanes __attribute__((vector_size(32)));


[[gnu::always_inline]] inline Lanes load_lanes(const double* at) {
  Lanes v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Lanes splat(double x) { return Lanes{x, x, x, x}; }
[[gnu::always_inline]] inline Lanes magnitude(Lanes y) { return y < 0 ? -y : y; }
[[gnu::always_inline]] inline Lanes larger(Lanes a, Lanes b) { return a < b ? b : a; }

// The interpolated value i of a phase is the sum over k of taps[k] x
// signal[i + k], added in that order, exactly as sample by sample. `signal`
// holds the 23 samples before the block, then the block.
double interpolated(const std::array<double, kTruePeakTaps>& taps, const double* signal, std::size_t i) {
  double y = 0.0;
  for (std::size_t k = 0; k < kTruePeakTaps; ++k) y += taps[k] * signal[i + k];
  return y;
}

// The largest magnitude of the interpolated values of every phase over a
// block. Eight values of each phase are formed at once, each sum in its own
// lane, and the phases share every load of the signal.
__attribute__((target_clones("avx2", "default")))
double phases_peak(const std::vector<std::array<double, kTruePeakTaps>>& phases, const double* signal,
                   std::size_t frames) {
  std::size_t i = 0;
  Lanes most = splat(0.0);
  if (phases.size() == 3) {
    const auto& t0 = phases[0];
    const auto& t1 = phases[1];
    const auto& t2 = phases[2];
    for (; i + 8 <= frames; i += 8) {
      Lanes a0 = splat(0.0), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0;
      for (std::size_t k = 0; k < kTruePeakTaps; ++k) {
        const Lanes x0 = load_lanes(signal + i + k);
        const Lanes x1 = load_lanes(signal + i + k + 4);
        const Lanes p = splat(t0[k]), q = splat(t1[k]), r = splat(t2[k]);
        a0 += p * x0;
        a1 += p * x1;
        b0 += q * x0;
        b1 += q * x1;
        c0 += r * x0;
        c1 += r * x1;
      }
      most = larger(most, larger(larger(magnitude(a0), magnitude(a1)), larger(magnitude(b0), magnitude(b1))));
      most = larger(most, larger(magnitude(c0), magnitude(c1)));
    }
  } else {
    for (; i + 8 <= frames; i += 8) {
      for (const auto& taps : phases) {
        Lanes y0 = splat(0.0), y1 = y0;
        for (std::size_t k = 0; k < kTruePeakTaps; ++k) {
          const Lanes t = splat(taps[k]);
          y0 += t * load_lanes(signal + i + k);
          y1 += t * load_lanes(signal + i + k + 4);
        }
        most = larger(most, larger(magnitude(y0), magnitude(y1)));
      }
    }
  }
  double peak = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
  for (; i < frames; ++i)
    for (const auto& taps : phases) peak = std::max(peak, std::fabs(interpolated(taps, signal, i)));
  return peak;
}

// One channel's true peak over a block: the largest sample or interpolated
// value, with the channel's history moved on as sample-by-sample feeding
// moves it. `signal` has room for the 23 samples before the block.
template <class T>
double channel_peak(TruePeakDetector& d, std::size_t channel, const T* samples, std::size_t frames,
                    std::vector<double>& signal) {
  constexpr std::size_t kBefore = kTruePeakTaps - 1;
  auto& h = d.history[channel];
  signal.resize(kBefore + frames);
  for (std::size_t k = 0; k < kBefore; ++k) signal[k] = h[d.position + 1 + k];
  double peak = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = kdsp::finite_or_zero(samples[i]);
    signal[kBefore + i] = x;
    peak = std::max(peak, std::fabs(x));
  }
  peak = std::max(peak, phases_peak(d.phases, signal.data(), frames));
  // The newest samples land where feeding them one by one would put them.
  const std::size_t kept = std::min(frames, kTruePeakTaps);
  for (std::size_t j = frames - kept; j < frames; ++j) {
    const std::size_t slot = (d.position + j) % kTruePeakTaps;
    h[slot] = h[slot + kTruePeakTaps] = signal[kBefore + j];
  }
  return peak;
}

// Two channels' K-weighting side by side: their filters are independent, so
// the processor works on both recursions at once.
template <class T>
void weigh_pair(LoudnessMeter& m, std::size_t ca, std::size_t cb, const T* a, const T* b, std::size_t frames,
                double* energy_a, double* energy_b) {
  // The filters run in locals: the energies written through pointers
  // would otherwise send their state through memory at every frame.
  KWeightingFilter fa = m.filters[ca];
  KWeightingFilter fb = m.filters[cb];
  const double wa = m.weights[ca], wb = m.weights[cb];
  for (std::size_t i = 0; i < frames; ++i) {
    const double za = k_weighted(fa, a[i]);
    const double zb = k_weighted(fb, b[i]);
    energy_a[i] = wa * za * za;
    energy_b[i] = wb * zb * zb;
  }
  m.filters[ca] = fa;
  m.filters[cb] = fb;
}

template <class T>
void weigh_one(LoudnessMeter& m, std::size_t c, const T* x, std::size_t frames, double* energy) {
  KWeightingFilter f = m.filters[c];
  const double w = m.weights[c];
  for (std::size_t i = 0; i < frames; ++i) {
    const double z = k_weighted(f, x[i]);
    energy[i] = w * z * z;
  }
  m.filters[c] = f;
}

// The block's energies summed into the 100 ms blocks and its true peak closed.
void finish_block(LoudnessMeter& m, std::span<const double* const> energies, std::size_t frames, double peak) {
  sum_block_energies(m, energies, frames);
  close_true_peak_block(m.detector, frames, peak);
}

template <class T>
void push_block(LoudnessMeter& m, std::span<const T* const> in, std::size_t frames) {
  const std::size_t channels = std::min({m.filters.size(), m.weights.size(), in.size()});
  m.energy.resize(channels * frames);
  std::vector<const double*> energies(channels);
  for (std::size_t c = 0; c < channels; ++c) energies[c] = m.energy.data() + c * frames;
  std::size_t c = 0;
  for (; c + 1 < channels; c += 2)
    weigh_pair(m, c, c + 1, in[c], in[c + 1], frames, m.energy.data() + c * frames,
               m.energy.data() + (c + 1) * frames);
  if (c < channels) weigh_one(m, c, in[c], frames, m.energy.data() + c * frames);
  double peak = 0.0;
  const std::size_t peaked = std::min(m.detector.history.size(), in.size());
  for (std::size_t p = 0; p < peaked; ++p) peak = std::max(peak, channel_peak(m.detector, p, in[p], frames, m.signal));
  finish_block(m, energies, frames, peak);
}

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term = term * (x / 2.0) / k;
    const double squared = term * term;
    sum += squared;
    if (squared < 1e-16 * sum) break;
  }
  return sum;
}

std::vector<double> weights_for(std::size_t channels) {
  if (channels == 5) return {1.0, 1.0, 1.0, 1.41, 1.41};
  if (channels == 6) return {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};
  return std::vector<double>(channels, 1.0);
}

std::optional<double> loudness_if_finite(double mean_square) {
  if (!(mean_square > 0.0)) return std::nullopt;
  const double l = loudness_of(mean_square);
  if (!std::isfinite(l)) return std::nullopt;
  return l;
}

std::optional<double> max_loudness(const std::vector<double>& mean_squares) {
  if (mean_squares.empty()) return std::nullopt;
  double largest = -INFINITY;
  for (double m : mean_squares) raise_to(largest, m);
  return loudness_if_finite(largest);
}

// Mean squares above the absolute gate of -70 LUFS.
std::vector<double> above_absolute_gate(const std::vector<double>& mean_squares) {
  std::vector<double> kept;
  for (double m : mean_squares) {
    if (m > 0.0 && loudness_of(m) > -70.0) kept.push_back(m);
  }
  return kept;
}

double mean_of(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double relative_gate(const std::vector<double>& gated, double offset) {
  const double mean = mean_of(gated);
  return mean > 0.0 ? loudness_of(mean) - offset : -INFINITY;
}

std::optional<double> integrated_loudness(const std::vector<double>& momentary) {
  const std::vector<double> gated = above_absolute_gate(momentary);
  if (gated.empty()) return std::nullopt;
  const double gate = relative_gate(gated, 10.0);
  std::vector<double> kept;
  for (double m : gated) {
    if (loudness_of(m) > gate) kept.push_back(m);
  }
  if (kept.empty()) return std::nullopt;
  return loudness_of(mean_of(kept));
}

void set_loudness_range(const std::vector<double>& short_term, LoudnessSummary& summary) {
  const std::vector<double> gated = above_absolute_gate(short_term);
  if (gated.empty()) return;
  const double gate = relative_gate(gated, 20.0);
  std::vector<double> levels;
  for (double m : gated) {
    const double l = loudness_of(m);
    if (l > gate) levels.push_back(l);
  }
  if (levels.empty()) return;
  std::sort(levels.begin(), levels.end());
  const double last = static_cast<double>(levels.size() - 1);
  const double lo = levels[static_cast<std::size_t>(last * 0.1 + 0.5)];
  const double hi = levels[static_cast<std::size_t>(last * 0.95 + 0.5)];
  summary.range = hi - lo;
  summary.range_low = lo;
}

}  // namespace

double loudness_of(double mean_square) { return 10.0 * std::log10(mean_square) - 0.691; }

KWeightingFilter k_weighting_filter(std::uint32_t sample_rate) {
  const double fs = static_cast<double>(sample_rate);
  KWeightingFilter f;
  f.pre = kdsp::k_weighting_pre_filter(fs);
  f.high_pass = kdsp::k_weighting_high_pass(fs);
  return f;
}

TruePeakDetector new_true_peak_detector(std::uint32_t sample_rate, std::size_t channels) {
  TruePeakDetector d;
  d.oversampling = sample_rate < 96000 ? 4 : 2;
  const double i0_of_6 = bessel_i0(6.0);
  for (unsigned j = 1; j < d.oversampling; ++j) {
    std::array<double, kTruePeakTaps> taps{};
    double sum = 0.0;
    for (std::size_t k = 0; k < kTruePeakTaps; ++k) {
      const double t = 11.0 - static_cast<double>(k) + static_cast<double>(j) / d.oversampling;
      const double pt = std::numbers::pi * t;
      const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(pt) / pt;
      const double r = std::clamp(t / 12.0, -1.0, 1.0);
      const double w = bessel_i0(6.0 * std::sqrt(1.0 - r * r)) / i0_of_6;
      taps[k] = s * w;
      sum += taps[k];
    }
    for (double& tap : taps) tap /= sum;
    d.phases.push_back(taps);
  }
  d.history.assign(channels, {});
  return d;
}

LoudnessMeter new_loudness_meter(std::uint32_t sample_rate, std::size_t channels) {
  LoudnessMeter m;
  m.channels = std::max<std::size_t>(channels, 1);
  m.filters.assign(m.channels, k_weighting_filter(sample_rate));
  m.weights = weights_for(m.channels);
  m.detector = new_true_peak_detector(sample_rate, m.channels);
  m.block_frames = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::llround(static_cast<double>(sample_rate) / 10.0)));
  return m;
}

void loudness_meter_feed(TruePeakDetector& d, std::span<const double> frame) {
  const std::size_t channels = std::min(frame.size(), d.history.size());
  for (std::size_t c = 0; c < channels; ++c) feed_channel(d, c, &frame[c], 1);
  d.position = (d.position + 1) % kTruePeakTaps;
}

void push_loudness_frame(LoudnessMeter& m, std::span<const double> frame) {
  const std::size_t channels = std::min({m.filters.size(), m.weights.size(), frame.size()});
  double sum = 0.0;
  for (std::size_t c = 0; c < channels; ++c) {
    const double z = k_weighted(m.filters[c], frame[c]);
    sum += m.weights[c] * z * z;
  }
  m.block_sum += sum;
  if (++m.block_count == m.block_frames) {
    m.blocks.push_back(m.block_sum);
    m.block_sum = 0.0;
    m.block_count = 0;
  }
  loudness_meter_feed(m.detector, frame);
}

void close_true_peak_block(TruePeakDetector& d, std::size_t frames, double peak) {
  raise_to(d.peak, peak);
  d.position = (d.position + frames) % kTruePeakTaps;
}

void end_true_peak_history(TruePeakDetector& d, std::size_t channel, const double* last, std::uint64_t frames) {
  auto& h = d.history[channel];
  // Sample i of the stream lands in slot i mod 24, as feeding puts it.
  for (std::size_t k = 0; k < kTruePeakHistory; ++k) {
    if (frames + k < kTruePeakHistory) continue;  // before the stream: the fresh zeros stay
    const std::size_t slot = static_cast<std::size_t>((frames + k - kTruePeakHistory) % kTruePeakTaps);
    h[slot] = h[slot + kTruePeakTaps] = last[k];
  }
}

void sum_block_energies(LoudnessMeter& m, std::span<const double* const> energies, std::size_t frames) {
  // Each frame's energy is its channels' sum, in channel order from 0.
  const auto frame_energy = [&energies](std::size_t i) {
    double sum = 0.0;
    for (const double* energy : energies) sum += energy[i];
    return sum;
  };
  double block_sum = m.block_sum;
  std::size_t block_count = m.block_count;
  for (std::size_t i = 0; i < frames; ++i) {
    block_sum += energies.size() == 2 ? (0.0 + energies[0][i]) + energies[1][i] : frame_energy(i);
    if (++block_count == m.block_frames) {
      m.blocks.push_back(block_sum);
      block_sum = 0.0;
      block_count = 0;
    }
  }
  m.block_sum = block_sum;
  m.block_count = block_count;
}

void weigh_channels(LoudnessMeter& m, std::span<const std::size_t> which, std::span<const double* const> in,
                    std::size_t frames, std::span<double* const> energies) {
  std::size_t k = 0;
  for (; k + 1 < which.size(); k += 2) {
    const std::size_t a = which[k], b = which[k + 1];
    weigh_pair(m, a, b, in[a], in[b], frames, energies[a], energies[b]);
  }
  if (k < which.size()) weigh_one(m, which[k], in[which[k]], frames, energies[which[k]]);
}

double channel_true_peak(TruePeakDetector& d, std::size_t channel, const double* samples, std::size_t frames,
                         std::vector<double>& signal) {
  return channel_peak(d, channel, samples, frames, signal);
}

double true_peak_after_history(const TruePeakDetector& d, const double* signal, std::size_t frames) {
  double peak = 0.0;
  for (std::size_t i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(signal[kTruePeakHistory + i]));
  return std::max(peak, phases_peak(d.phases, signal, frames));
}

void push_loudness_block(LoudnessMeter& m, std::span<const float* const> channels, std::size_t frames) {
  push_block(m, channels, frames);
}

void push_loudness_block(LoudnessMeter& m, std::span<const double* const> channels, std::size_t frames) {
  push_block(m, channels, frames);
}

std::vector<double> window_mean_squares(const LoudnessMeter& m, std::size_t window) {
  const std::size_t count = m.blocks.size();
  if (window == 0 || count < window) return {};
  const double frames = static_cast<double>(window) * static_cast<double>(m.block_frames);
  std::vector<double> out;
  out.reserve(count - window + 1);
  double s = 0.0;
  for (std::size_t k = 0; k < window; ++k) s += m.blocks[k];
  out.push_back(s / frames);
  for (std::size_t k = window; k < count; ++k) {
    s += m.blocks[k] - m.blocks[k - window];
    out.push_back(std::max(s, 0.0) / frames);
  }
  return out;
}

std::vector<std::optional<double>> loudness_series(const LoudnessMeter& m, std::size_t window) {
  std::vector<std::optional<double>> series(m.blocks.size());
  const std::vector<double> mean_squares = window_mean_squares(m, window);
  for (std::size_t i = 0; i < mean_squares.size(); ++i) {
    series[window - 1 + i] = loudness_if_finite(mean_squares[i]);
  }
  return series;
}

LoudnessSummary summarise_windows(const std::vector<double>& momentary, const std::vector<double>& short_term) {
  LoudnessSummary summary;
  set_loudness_range(short_term, summary);
  summary.integrated = integrated_loudness(momentary);
  summary.momentary_max = max_loudness(momentary);
  summary.short_term_max = max_loudness(short_term);
  return summary;
}

LoudnessSummary finish_loudness(LoudnessMeter&& meter) {
  LoudnessMeter m = std::move(meter);
  const std::vector<double> zeros(m.channels, 0.0);
  for (std::size_t i = 0; i < kTruePeakTaps; ++i) loudness_meter_feed(m.detector, zeros);

  LoudnessSummary summary =
      summarise_windows(window_mean_squares(m, kMomentaryBlocks), window_mean_squares(m, kShortTermBlocks));
  summary.true_peak = m.detector.peak;
  summary.oversampling = m.detector.oversampling;
  return summary;
}

}  // namespace sorvani::loudness
