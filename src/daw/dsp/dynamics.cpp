#include "daw/dsp/dynamics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "daw/dsp/conversions.h"
#include "daw/dsp/safe_params.h"

namespace sorvani::dsp {

// ---- compressor ----

CompressorProcessor::CompressorProcessor(const CompressorParams& params,
                                         std::uint32_t sample_rate)
    : params_(safe_params(params)) {
  const double rate = effective_rate(sample_rate);
  attack_coeff_ = ms_to_coefficient(params_.attack_ms, rate);
  release_coeff_ = ms_to_coefficient(params_.release_ms, rate);
}

// Static curve: gain reduction in dB for a detector level in dB, with a
// quadratic knee of width k centred on the threshold.
double CompressorProcessor::target_reduction_db(double level) const {
  const double over = level - params_.threshold_db;
  const double knee = std::max(params_.knee_db, 0.0);
  const double slope = 1 - 1 / std::max(params_.ratio, 1.0);
  if (2 * over < -knee) return 0.0;
  if (knee > 0 && 2 * std::fabs(over) <= knee) {
    const double into = over + knee / 2;
    return into * into * slope / (2 * knee);
  }
  return over * slope;
}

template <typename Detector>
void CompressorProcessor::run(std::span<float> left, std::span<float> right,
                              Detector detector) {
  const double makeup = db_to_gain(params_.makeup_db);
  const double mix = std::clamp(params_.mix, 0.0, 1.0);
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double d = detector(i);
    const double level = d > 0.000000001 ? 20 * std::log10(d) : -180.0;
    const double target = target_reduction_db(level);
    const double a = target > envelope_ ? attack_coeff_ : release_coeff_;
    envelope_ = target + (envelope_ - target) * a;
    const double g = std::pow(10.0, -envelope_ / 20) * makeup * mix + (1 - mix);
    left[i] = static_cast<float>(left[i] * g);
    right[i] = static_cast<float>(right[i] * g);
  }
}

void CompressorProcessor::process(std::span<float> left, std::span<float> right) {
  run(left, right, [&](std::size_t i) { return larger_magnitude(left[i], right[i]); });
}

void CompressorProcessor::process_keyed(std::span<float> left, std::span<float> right,
                                        std::span<const float> key_left,
                                        std::span<const float> key_right) {
  run(left, right, [&](std::size_t i) {
    const double kl = i < key_left.size() ? key_left[i] : 0.0;
    const double kr = i < key_right.size() ? key_right[i] : 0.0;
    return larger_magnitude(kl, kr);
  });
}

// ---- limiter ----

namespace {

// The most look-ahead any limiter keeps, whoever set its fields.
constexpr std::uint64_t kMaxLookaheadFrames =
    static_cast<std::uint64_t>(kMaxLookaheadMs * 0.001 * kMaxSampleRate);

void allocate_limiter_buffers(LimiterState& state) {
  state.lookahead = std::clamp<std::uint64_t>(state.lookahead, 1, kMaxLookaheadFrames);
  const std::size_t capacity = static_cast<std::size_t>(state.lookahead) + 1;
  if (state.line.size() == capacity && state.window.size() == capacity) return;
  state.line.assign(capacity, {0.0, 0.0});
  state.line_head = state.line_size = 0;
  state.window.assign(capacity, {});
  state.window_head = state.window_size = 0;
}

}  // namespace

LimiterState make_limiter_state(const LimiterParams& raw, std::uint32_t sample_rate) {
  const LimiterParams p = safe_params(raw);
  const double rate = effective_rate(sample_rate);
  LimiterState state;
  state.ceiling = db_to_gain(std::min(p.ceiling_db, 0.0));
  state.input_gain = db_to_gain(p.input_db);
  state.release_coeff = ms_to_coefficient(p.release_ms, rate);
  state.lookahead = std::max<std::uint64_t>(ms_to_frames(p.lookahead_ms, rate), 1);
  allocate_limiter_buffers(state);
  return state;
}

LimiterState master_limiter_state(std::uint32_t sample_rate) {
  return make_limiter_state(LimiterParams{}, sample_rate);
}

void limiter_process(LimiterState& s, std::span<float> left, std::span<float> right) {
  allocate_limiter_buffers(s);
  const std::size_t capacity = s.line.size();
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double l = left[i] * s.input_gain;
    const double r = right[i] * s.input_gain;
    const double peak = larger_magnitude(l, r);
    const double wanted = peak > s.ceiling ? s.ceiling / peak : 1.0;

    // Sliding minimum over the last lookahead + 1 frames. Dropping expired
    // entries before appending keeps the ring within its capacity.
    while (s.window_size > 0 && s.window[s.window_head].index + s.lookahead < s.counter) {
      s.window_head = (s.window_head + 1) % capacity;
      --s.window_size;
    }
    while (s.window_size > 0 &&
           s.window[(s.window_head + s.window_size - 1) % capacity].gain >= wanted)
      --s.window_size;
    s.window[(s.window_head + s.window_size) % capacity] = {s.counter, wanted};
    ++s.window_size;
    const double smallest = s.window[s.window_head].gain;

    s.gain = smallest < s.gain ? smallest : smallest + (s.gain - smallest) * s.release_coeff;

    s.line[(s.line_head + s.line_size) % capacity] = {l, r};
    ++s.line_size;
    std::array<double, 2> out = {0.0, 0.0};
    if (s.line_size > s.lookahead) {
      out = s.line[s.line_head];
      s.line_head = (s.line_head + 1) % capacity;
      --s.line_size;
    }
    left[i] = static_cast<float>(out[0] * s.gain);
    right[i] = static_cast<float>(out[1] * s.gain);
    ++s.counter;
  }
}

LimiterProcessor::LimiterProcessor(const LimiterParams& params, std::uint32_t sample_rate)
    : state_(make_limiter_state(params, sample_rate)) {}

void LimiterProcessor::process(std::span<float> left, std::span<float> right) {
  limiter_process(state_, left, right);
}

// ---- clip ----

namespace {

// Windowed-sinc interpolation kernel for fourfold oversampling: 129 taps with
// the cutoff at 0.1125 of the oversampled rate (0.45 of the base rate),
// normalised to unit gain at 0 Hz, padded with zeros to four phases of 33.
std::array<double, ClipProcessor::kTaps> oversampling_kernel() {
  std::array<double, ClipProcessor::kTaps> h{};
  double sum = 0.0;
  for (int i = 0; i <= 128; ++i) {
    const double x = i - 64;
    const double sinc = x == 0 ? 0.225 : std::sin(0.7068583470577035 * x) / (std::numbers::pi * x);
    const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / 128) +
                          0.08 * std::cos(4 * std::numbers::pi * i / 128);
    h[i] = window * sinc;
    sum += h[i];
  }
  for (int i = 0; i <= 128; ++i) h[i] /= sum;
  return h;
}

}  // namespace

ClipProcessor::ClipProcessor(const ClipParams& raw) : kernel_(oversampling_kernel()) {
  const ClipParams p = safe_params(raw);
  input_gain_ = db_to_gain(p.input_db);
  ceiling_ = db_to_gain(std::min(p.ceiling_db, 0.0));
  knee_start_ = ceiling_ * db_to_gain(-std::clamp(p.knee_db, 0.1, 24.0));
}

double ClipProcessor::shape(double u) const {
  const double magnitude = std::fabs(u);
  if (!(magnitude > knee_start_)) return u;
  const double room = ceiling_ - knee_start_;
  const double bent = knee_start_ + room * std::tanh((magnitude - knee_start_) / room);
  return std::copysign(bent, u);
}

double ClipProcessor::run_sample(Channel& channel, double x) {
  channel.input.push(x);
  const double* in = channel.input.oldest_first();  // in[32] is x
  for (std::size_t phase = 0; phase < 4; ++phase) {
    double u = 0.0;
    for (std::size_t m = 0; m < kInputHistory; ++m)
      u += kernel_[phase + 4 * m] * in[kInputHistory - 1 - m];
    channel.oversampled.push(shape(4 * u));
  }
  // The newest three values (phases 1-3) enter from the next frame on.
  const double* over = channel.oversampled.oldest_first();
  double y = 0.0;
  for (std::size_t j = 0; j < kTaps; ++j) y += kernel_[j] * over[kTaps - 1 - j];
  return y;
}

void ClipProcessor::process(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(run_sample(channels_[0], left[i] * input_gain_));
    right[i] = static_cast<float>(run_sample(channels_[1], right[i] * input_gain_));
  }
}

}  // namespace sorvani::dsp
