#include "daw/dsp/time_based.h"

#include <algorithm>
#include <cmath>

#include "daw/dsp/conversions.h"
#include "daw/dsp/safe_params.h"

namespace sorvani::dsp {

// ---- delay ----

std::uint64_t delay_frames(const DelayParams& raw, std::uint32_t sample_rate, double tempo) {
  const DelayParams p = safe_params(raw);
  const double seconds = p.time_ms > 0
                             ? p.time_ms / 1000
                             : std::max(p.beats, 0.0) * 60 / std::max(safe_tempo(tempo), 1.0);
  const double bounded = std::min(seconds, kMaxDelaySeconds);
  const std::uint64_t frames = ms_to_frames(bounded * 1000, effective_rate(sample_rate));
  return std::clamp<std::uint64_t>(frames, 1, kMaxDelayFrames);
}

DelayProcessor::DelayProcessor(const DelayParams& raw, std::uint32_t sample_rate, double tempo) {
  const DelayParams p = safe_params(raw);
  const std::size_t n = static_cast<std::size_t>(delay_frames(p, sample_rate, tempo));
  lines_[0].assign(n, 0.0);
  lines_[1].assign(n, 0.0);
  damping_.coefficients = design_low_pass(std::max(p.damp_hz, 200.0),
                                          effective_rate(sample_rate), kSqrt2FourDecimals);
  feedback_ = std::clamp(p.feedback, 0.0, 0.98);
  mix_ = std::clamp(p.mix, 0.0, 1.0);
  ping_pong_ = p.ping_pong;
}

void DelayProcessor::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = lines_[0].size();
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double xl = left[i];
    const double xr = right[i];
    const double dl = lines_[0][position_];
    const double dr = lines_[1][position_];
    const double yl = damping_.step(0, dl);
    const double yr = damping_.step(1, dr);
    if (ping_pong_) {
      // The mono input enters the left line only; each line feeds the other.
      lines_[0][position_] = (xl + xr) / 2 + yr * feedback_;
      lines_[1][position_] = yl * feedback_;
    } else {
      lines_[0][position_] = xl + yl * feedback_;
      lines_[1][position_] = xr + yr * feedback_;
    }
    // The first echo is undamped; each repeat passes the low-pass once more.
    left[i] = static_cast<float>(xl + mix_ * dl);
    right[i] = static_cast<float>(xr + mix_ * dr);
    position_ = (position_ + 1) % n;
  }
}

// ---- reverb ----

namespace {

// Line lengths at 44100 Hz; the right channel's lines are 23 frames longer.
constexpr std::array<std::size_t, 8> kCombBase = {1116, 1188, 1277, 1356,
                                                  1422, 1491, 1557, 1617};
constexpr std::array<std::size_t, 4> kAllPassBase = {556, 441, 341, 225};
constexpr std::size_t kStereoSpread = 23;

std::size_t scaled_length(std::size_t base, double scale) {
  return std::max<std::size_t>(static_cast<std::size_t>(std::floor(base * scale)), 1);
}

}  // namespace

ReverbLineLengths reverb_line_lengths(std::uint32_t sample_rate) {
  const double scale = effective_rate(sample_rate) / 44100.0;
  ReverbLineLengths lengths{};
  for (std::size_t channel = 0; channel < 2; ++channel) {
    const std::size_t spread = channel == 0 ? 0 : kStereoSpread;
    for (std::size_t k = 0; k < kCombBase.size(); ++k)
      lengths.combs[channel][k] = scaled_length(kCombBase[k] + spread, scale);
    for (std::size_t k = 0; k < kAllPassBase.size(); ++k)
      lengths.all_passes[channel][k] = scaled_length(kAllPassBase[k] + spread, scale);
  }
  return lengths;
}

ReverbProcessor::ReverbProcessor(const ReverbParams& raw, std::uint32_t sample_rate) {
  const ReverbParams p = safe_params(raw);
  const ReverbLineLengths lengths = reverb_line_lengths(sample_rate);
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t k = 0; k < 8; ++k)
      channels_[channel].combs[k].buffer.assign(lengths.combs[channel][k], 0.0);
    for (std::size_t k = 0; k < 4; ++k)
      channels_[channel].all_passes[k].buffer.assign(lengths.all_passes[channel][k], 0.0);
  }
  feedback_ = 0.7 + 0.28 * std::clamp(p.size, 0.0, 1.0);
  damp_ = 0.4 * std::clamp(p.damping, 0.0, 1.0);
  predelay_ = static_cast<std::size_t>(ms_to_frames(p.predelay_ms, effective_rate(sample_rate)));
  queue_.assign(predelay_ + 1, {0.0, 0.0});
  mix_ = std::clamp(p.mix, 0.0, 1.0);
  width_ = std::clamp(p.width, 0.0, 1.0);
}

double ReverbProcessor::run_channel(Channel& channel, double input) {
  double sum = 0.0;
  for (Comb& comb : channel.combs) {
    const double out = comb.buffer[comb.position];
    comb.memory = comb.memory * damp_ + out * (1 - damp_);
    comb.buffer[comb.position] = input + comb.memory * feedback_;
    comb.position = (comb.position + 1) % comb.buffer.size();
    sum += out;
  }
  double signal = sum;
  for (AllPass& all_pass : channel.all_passes) {
    const double delayed = all_pass.buffer[all_pass.position];
    all_pass.buffer[all_pass.position] = signal + 0.5 * delayed;
    all_pass.position = (all_pass.position + 1) % all_pass.buffer.size();
    signal = delayed - signal;
  }
  return signal;
}

void ReverbProcessor::process(std::span<float> left, std::span<float> right) {
  const double wet = 3 * mix_;
  const double wet1 = wet * (0.5 + width_ / 2);
  const double wet2 = wet * (1 - width_) / 2;
  const std::size_t capacity = queue_.size();
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double xl = left[i];
    const double xr = right[i];
    queue_[(queue_head_ + queue_size_) % capacity] = {xl, xr};
    ++queue_size_;
    double input = 0.0;
    if (queue_size_ > predelay_) {
      const auto& [pl, pr] = queue_[queue_head_];
      input = (pl + pr) * 0.015;
      queue_head_ = (queue_head_ + 1) % capacity;
      --queue_size_;
    }
    const double rl = run_channel(channels_[0], input);
    const double rr = run_channel(channels_[1], input);
    left[i] = static_cast<float>(xl + wet1 * rl + wet2 * rr);
    right[i] = static_cast<float>(xr + wet1 * rr + wet2 * rl);
  }
}

}  // namespace sorvani::dsp
