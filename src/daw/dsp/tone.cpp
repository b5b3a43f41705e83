#include "daw/dsp/tone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "daw/dsp/bounds.h"
#include "daw/dsp/insert_params.h"

namespace sorvani::dsp {
namespace {

// Gains this close to 0 dB leave their section out.
constexpr double kInactiveDb = 0.000001;

kdsp::Biquad section(const kdsp::BiquadCoefficients& coefficients) {
  kdsp::Biquad biquad;
  biquad.coefficients = coefficients;
  return biquad;
}

// Both channels through every section, sample by sample, with the
// sections' coefficients and memories held in locals: the arithmetic of
// each section on each channel is exactly that of running the sections
// one after the other over the block, but the recurrences of the channels
// and sections overlap in the processor instead of waiting on each other.
template <std::size_t Count>
void run_cascade(kdsp::Biquad* sections, float* left, float* right, std::size_t n) {
  kdsp::BiquadCoefficients c[Count];
  kdsp::BiquadState l[Count], r[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    c[k] = sections[k].coefficients;
    l[k] = sections[k].state[0];
    r[k] = sections[k].state[1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A non-finite sample enters as 0, as from a cleaned block.
    float x = std::isfinite(left[i]) ? left[i] : 0.0f;
    float y = std::isfinite(right[i]) ? right[i] : 0.0f;
    for (std::size_t k = 0; k < Count; ++k) {
      x = kdsp::to_sample(kdsp::biquad_step(c[k], l[k], x));
      y = kdsp::to_sample(kdsp::biquad_step(c[k], r[k], y));
    }
    left[i] = x;
    right[i] = y;
  }
  for (std::size_t k = 0; k < Count; ++k) {
    sections[k].state[0] = l[k];
    sections[k].state[1] = r[k];
  }
}

void run_both(std::vector<kdsp::Biquad>& sections, float* left, float* right, std::size_t n) {
  switch (sections.size()) {
    case 0:  // nothing to run, but the block still leaves cleaned
      kdsp::zero_non_finite(left, n);
      kdsp::zero_non_finite(right, n);
      return;
    case 1: return run_cascade<1>(sections.data(), left, right, n);
    case 2: return run_cascade<2>(sections.data(), left, right, n);
    case 3: return run_cascade<3>(sections.data(), left, right, n);
    case 4: return run_cascade<4>(sections.data(), left, right, n);
    default: return run_cascade<5>(sections.data(), left, right, n);
  }
}

}  // namespace

EqProcessor::EqProcessor(const EqParams& params, std::uint32_t sample_rate)
    : params_(within_specs(params)) {
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void EqProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  const EqParams& p = params_;
  const double rate = effective_rate(sample_rate);
  sections_.clear();
  if (p.hp_hz > 0) sections_.push_back(section(kdsp::design_high_pass(p.hp_hz, rate)));
  if (std::fabs(p.low_db) > kInactiveDb)
    sections_.push_back(section(kdsp::design_low_shelf(p.low_hz, rate, p.low_db)));
  if (std::fabs(p.mid_db) > kInactiveDb)
    sections_.push_back(section(kdsp::design_bell(p.mid_hz, rate, p.mid_db, p.mid_q)));
  if (std::fabs(p.high_db) > kInactiveDb)
    sections_.push_back(section(kdsp::design_high_shelf(p.high_hz, rate, p.high_db)));
  if (p.lp_hz > 0) sections_.push_back(section(kdsp::design_low_pass(p.lp_hz, rate)));
}

void EqProcessor::on_reset() {
  for (kdsp::Biquad& biquad : sections_) biquad.state[0] = biquad.state[1] = {};
}

void EqProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  const std::size_t both = std::min(left.size(), right.size());
  // The cascade clears the non-finite samples of the frames it takes as it
  // reads them; the longer side's rest, when the lengths differ, here.
  kdsp::zero_non_finite(left.data() + both, left.size() - both);
  kdsp::zero_non_finite(right.data() + both, right.size() - both);
  run_both(sections_, left.data(), right.data(), both);
  for (kdsp::Biquad& biquad : sections_) {
    kdsp::biquad_run(biquad.coefficients, biquad.state[0], left.data() + both, left.size() - both);
    kdsp::biquad_run(biquad.coefficients, biquad.state[1], right.data() + both, right.size() - both);
  }
}

SaturateProcessor::SaturateProcessor(const SaturateParams& raw) {
  const SaturateParams p = within_specs(raw);
  drive_ = kdsp::db_to_gain(p.drive_db);
  output_ = kdsp::db_to_gain(p.output_db);
  mix_ = std::clamp(p.mix, 0.0, 1.0);
}

void SaturateProcessor::on_prepare(std::uint32_t, std::size_t) {}

void SaturateProcessor::shape(std::span<float> samples) const {
  for (float& sample : samples) {
    const double x = kdsp::finite_or_zero(sample);
    sample = kdsp::to_sample(((1 - mix_) * x + mix_ * std::tanh(drive_ * x)) * output_);
  }
}

namespace {

// tanh of every value of `u`, into `t`. The C library's tanh takes one of
// a few paths by the size of its argument, and a signal's samples jump
// between them from one to the next, so the processor keeps guessing the
// path wrong. Taking the values a size class at a time (the classes cut
// where those paths part) keeps each run of calls on one path. Each value
// is still tanh of the same argument.
void tanh_by_size(const double* u, double* t, std::size_t count) {
  constexpr std::size_t kMost = 512;
  std::uint8_t size_class[kMost];
  std::uint16_t order[kMost];
  for (std::size_t k = 0; k < count; ++k) {
    const double a = std::fabs(u[k]);
    size_class[k] = static_cast<std::uint8_t>((a >= 0.1732867951399863) + (a >= 0.5198603854199589) +
                                              (a >= 1.0));
  }
  std::size_t m = 0;
  for (std::uint8_t c = 0; c < 4; ++c) {
    for (std::size_t k = 0; k < count; ++k) {
      order[m] = static_cast<std::uint16_t>(k);
      m += size_class[k] == c;
    }
  }
  for (std::size_t k = 0; k < count; ++k) t[order[k]] = std::tanh(u[order[k]]);
}

}  // namespace

void SaturateProcessor::on_process(ProcessContext& context) {
  // Both channels together, a run of frames at a time: the curve of every
  // sample of the run first, then the mix; the longer side's rest alone.
  std::span<float> left = context.left;
  std::span<float> right = context.right;
  const std::size_t both = std::min(left.size(), right.size());
  constexpr std::size_t kRun = 256;
  double x[2 * kRun];  // left and right of each frame, side by side
  double u[2 * kRun];
  double t[2 * kRun];
  for (std::size_t from = 0; from < both; from += kRun) {
    const std::size_t n = std::min(kRun, both - from);
    for (std::size_t j = 0; j < n; ++j) {
      x[2 * j] = kdsp::finite_or_zero(left[from + j]);
      x[2 * j + 1] = kdsp::finite_or_zero(right[from + j]);
      u[2 * j] = drive_ * x[2 * j];
      u[2 * j + 1] = drive_ * x[2 * j + 1];
    }
    tanh_by_size(u, t, 2 * n);
    for (std::size_t j = 0; j < n; ++j) {
      left[from + j] = kdsp::to_sample(((1 - mix_) * x[2 * j] + mix_ * t[2 * j]) * output_);
      right[from + j] = kdsp::to_sample(((1 - mix_) * x[2 * j + 1] + mix_ * t[2 * j + 1]) * output_);
    }
  }
  shape(left.subspan(both));
  shape(right.subspan(both));
}

WidthProcessor::WidthProcessor(const WidthParams& params, std::uint32_t sample_rate)
    : params_(within_specs(params)) {
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void WidthProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  width_ = std::max(params_.width, 0.0);
  has_side_high_pass_ = params_.mono_below_hz > 0;
  if (has_side_high_pass_)
    side_high_pass_ = kdsp::design_high_pass(params_.mono_below_hz, effective_rate(sample_rate),
                                             kdsp::kSqrt2FourDecimals);
  on_reset();
}

void WidthProcessor::on_reset() { side_state_ = {}; }

void WidthProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double l = kdsp::finite_or_zero(left[i]);
    const double r = kdsp::finite_or_zero(right[i]);
    const double mid = (l + r) / 2;
    double side = (l - r) / 2;
    if (has_side_high_pass_) side = kdsp::biquad_step(side_high_pass_, side_state_, side);
    left[i] = kdsp::to_sample(mid + width_ * side);
    right[i] = kdsp::to_sample(mid - width_ * side);
  }
}

}  // namespace sorvani::dsp
