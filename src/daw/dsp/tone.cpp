#include "daw/dsp/tone.h"

#include <algorithm>
#include <cmath>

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
    float x = left[i];
    float y = right[i];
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
    case 0: return;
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
  kdsp::zero_non_finite(left.data(), left.size());
  kdsp::zero_non_finite(right.data(), right.size());
  const std::size_t both = std::min(left.size(), right.size());
  run_both(sections_, left.data(), right.data(), both);
  // The longer side's rest, when the lengths differ.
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

void SaturateProcessor::on_process(ProcessContext& context) {
  // Both channels in one pass, so their curves overlap in the processor;
  // the longer side's rest alone.
  std::span<float> left = context.left;
  std::span<float> right = context.right;
  const std::size_t both = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < both; ++i) {
    const double l = kdsp::finite_or_zero(left[i]);
    const double r = kdsp::finite_or_zero(right[i]);
    const double tl = std::tanh(drive_ * l);
    const double tr = std::tanh(drive_ * r);
    left[i] = kdsp::to_sample(((1 - mix_) * l + mix_ * tl) * output_);
    right[i] = kdsp::to_sample(((1 - mix_) * r + mix_ * tr) * output_);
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
