/*
 * Implements the delay and the reverb as feedback loops over delay lines. Each processor keeps its
 * lines in one `storage_` vector: `on_prepare` sizes it, points the lines into it and derives the
 * gains, and `on_reset` clears the samples and filter memories. `on_process` then works frame by
 * frame, reading a line before writing it, so the state left by one block continues into the next.
 * Frames past the shorter side are left untouched.
 */
#include "daw/dsp/time_based.h"

#include <algorithm>
#include <cmath>

#include "daw/dsp/bounds.h"
#include "daw/dsp/insert_params.h"

namespace sorvani::dsp {

// ---- delay ----

DelayProcessor::DelayProcessor(const DelayParams& params, std::uint32_t sample_rate, double tempo)
    : params_(within_specs(params)), tempo_(tempo) {
  // The settings must be stored by now, because `prepare` calls `on_prepare`, which reads them.
  // The virtual call reaches this class's own hook, as its base is already built.
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void DelayProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  const std::size_t n = static_cast<std::size_t>(delay_frames(params_, sample_rate, tempo_));
  // Sizing may move the buffer, so the line pointers are taken only afterwards.
  storage_.assign(2 * n, 0.0);
  lines_[0] = {storage_.data(), n, 0};
  lines_[1] = {storage_.data() + n, n, 0};
  damping_.coefficients = kdsp::design_low_pass(std::max(params_.damp_hz, 200.0),
                                                effective_rate(sample_rate),
                                                kdsp::kSqrt2FourDecimals);
  // Staying below 1 makes the repeats die away instead of building up.
  feedback_ = std::clamp(params_.feedback, 0.0, 0.98);
  mix_ = std::clamp(params_.mix, 0.0, 1.0);
  on_reset();
}

void DelayProcessor::on_reset() {
  std::fill(storage_.begin(), storage_.end(), 0.0);
  lines_[0].position = lines_[1].position = 0;
  damping_.state[0] = damping_.state[1] = {};
}

void DelayProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double xl = kdsp::finite_or_zero(left[i]);
    const double xr = kdsp::finite_or_zero(right[i]);
    const double dl = kdsp::delay_read(lines_[0]);
    const double dr = kdsp::delay_read(lines_[1]);
    const double yl = damping_.step(0, dl);
    const double yr = damping_.step(1, dr);
    // With an impulse of 1 on the left only, 0.5 enters the left line and is heard there after one
    // length; its damped copy times the feedback is heard on the right after two.
    if (params_.ping_pong) {
      // The mono input enters the left line only; each line feeds the other.
      kdsp::delay_write(lines_[0], (xl + xr) / 2 + yr * feedback_);
      kdsp::delay_write(lines_[1], yl * feedback_);
    } else {
      kdsp::delay_write(lines_[0], xl + yl * feedback_);
      kdsp::delay_write(lines_[1], xr + yr * feedback_);
    }
    // The first echo is undamped; each repeat passes the low-pass once more.
    left[i] = kdsp::to_sample(xl + mix_ * dl);
    right[i] = kdsp::to_sample(xr + mix_ * dr);
  }
}

// ---- reverb ----

ReverbProcessor::ReverbProcessor(const ReverbParams& params, std::uint32_t sample_rate)
    : params_(within_specs(params)) {
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void ReverbProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  const ReverbLineLengths lengths = reverb_line_lengths(sample_rate);
  const std::size_t predelay = reverb_predelay_frames(params_, sample_rate);
  storage_.assign(reverb_storage_frames(params_, sample_rate), 0.0);
  double* next = storage_.data();
  // Cuts the next `length` frames off the storage. The lengths taken below must add up to what
  // `reverb_storage_frames` gives for the same settings and rate, or the last line would run past
  // the end.
  const auto take = [&next](std::size_t length) {
    kdsp::DelayLine<double> line{next, length, 0};
    next += length;
    return line;
  };
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t k = 0; k < 8; ++k)
      channels_[channel].combs[k].line = take(lengths.combs[channel][k]);
    for (std::size_t k = 0; k < 4; ++k)
      channels_[channel].all_passes[k] = take(lengths.all_passes[channel][k]);
  }
  predelay_ = take(predelay);
  // Size 0 to 1 maps to a feedback of 0.7 to 0.98, so 0.5 gives 0.84, and the combs decay even at
  // full size.
  feedback_ = 0.7 + 0.28 * std::clamp(params_.size, 0.0, 1.0);
  damp_ = 0.4 * std::clamp(params_.damping, 0.0, 1.0);
  mix_ = std::clamp(params_.mix, 0.0, 1.0);
  width_ = std::clamp(params_.width, 0.0, 1.0);
  on_reset();
}

void ReverbProcessor::on_reset() {
  std::fill(storage_.begin(), storage_.end(), 0.0);
  for (Channel& channel : channels_) {
    for (Comb& comb : channel.combs) {
      comb.line.position = 0;
      // The low-pass memory lies outside `storage_`; left uncleared, it would feed the old tail
      // back into the emptied combs.
      comb.memory = 0.0;
    }
    for (kdsp::DelayLine<double>& all_pass : channel.all_passes) all_pass.position = 0;
  }
  predelay_.position = 0;
}

double ReverbProcessor::run_channel(Channel& channel, double input) {
  double sum = 0.0;
  // The eight combs run in parallel on the same input. Each smooths its own feedback: with `damp_`
  // at 0.4, the memory becomes 0.4 of itself plus 0.6 of the output. The sum takes the output
  // before smoothing, so only later passes are dulled.
  for (Comb& comb : channel.combs) {
    const double out = kdsp::delay_read(comb.line);
    comb.memory = comb.memory * damp_ + out * (1 - damp_);
    kdsp::delay_write(comb.line, input + comb.memory * feedback_);
    sum += out;
  }
  double signal = sum;
  // The all-passes run in series, each taking the previous one's result, to thicken the echoes.
  for (kdsp::DelayLine<double>& all_pass : channel.all_passes) {
    const double delayed = kdsp::delay_read(all_pass);
    kdsp::delay_write(all_pass, signal + 0.5 * delayed);
    signal = delayed - signal;
  }
  return signal;
}

void ReverbProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  const double wet = 3 * mix_;
  // The two wet gains add up to `wet` at any width. Mix 0.5 gives a `wet` of 1.5, which width 0.5
  // splits into 1.125 and 0.375. Width 1 removes the crossfeed; width 0 makes both gains equal, so
  // the wet signal is mono.
  const double wet1 = wet * (0.5 + width_ / 2);
  const double wet2 = wet * (1 - width_) / 2;
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double xl = kdsp::finite_or_zero(left[i]);
    const double xr = kdsp::finite_or_zero(right[i]);
    // Until the pre-delay has filled, the combs hear silence.
    const double input = kdsp::delay_exchange(predelay_, xl + xr) * 0.015;
    // Both channels get the same mono input and gains, so their difference can come only from
    // their own line lengths.
    const double rl = run_channel(channels_[0], input);
    const double rr = run_channel(channels_[1], input);
    left[i] = kdsp::to_sample(xl + wet1 * rl + wet2 * rr);
    right[i] = kdsp::to_sample(xr + wet1 * rr + wet2 * rl);
  }
}

}  // namespace sorvani::dsp
