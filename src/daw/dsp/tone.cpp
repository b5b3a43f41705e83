#include "daw/dsp/tone.h"

#include <algorithm>
#include <cmath>

#include "daw/dsp/conversions.h"
#include "daw/dsp/safe_params.h"

namespace sorvani::dsp {
namespace {

// Gains this close to 0 dB leave their section out.
constexpr double kInactiveDb = 0.000001;

Biquad section(const BiquadCoefficients& coefficients) {
  Biquad biquad;
  biquad.coefficients = coefficients;
  return biquad;
}

}  // namespace

EqProcessor::EqProcessor(const EqParams& raw, std::uint32_t sample_rate) {
  const EqParams p = safe_params(raw);
  const double rate = effective_rate(sample_rate);
  if (p.hp_hz > 0) sections_.push_back(section(design_high_pass(p.hp_hz, rate)));
  if (std::fabs(p.low_db) > kInactiveDb)
    sections_.push_back(section(design_low_shelf(p.low_hz, rate, p.low_db)));
  if (std::fabs(p.mid_db) > kInactiveDb)
    sections_.push_back(section(design_bell(p.mid_hz, rate, p.mid_db, p.mid_q)));
  if (std::fabs(p.high_db) > kInactiveDb)
    sections_.push_back(section(design_high_shelf(p.high_hz, rate, p.high_db)));
  if (p.lp_hz > 0) sections_.push_back(section(design_low_pass(p.lp_hz, rate)));
}

void EqProcessor::process(std::span<float> left, std::span<float> right) {
  for (Biquad& biquad : sections_) {
    biquad.process(0, left);
    biquad.process(1, right);
  }
}

SaturateProcessor::SaturateProcessor(const SaturateParams& raw) {
  const SaturateParams p = safe_params(raw);
  drive_ = db_to_gain(p.drive_db);
  output_ = db_to_gain(p.output_db);
  mix_ = std::clamp(p.mix, 0.0, 1.0);
}

void SaturateProcessor::shape(std::span<float> samples) const {
  for (float& sample : samples) {
    const double x = sample;
    sample = static_cast<float>(((1 - mix_) * x + mix_ * std::tanh(drive_ * x)) * output_);
  }
}

void SaturateProcessor::process(std::span<float> left, std::span<float> right) {
  shape(left);
  shape(right);
}

WidthProcessor::WidthProcessor(const WidthParams& raw, std::uint32_t sample_rate) {
  const WidthParams p = safe_params(raw);
  width_ = std::max(p.width, 0.0);
  has_side_high_pass_ = p.mono_below_hz > 0;
  if (has_side_high_pass_)
    side_high_pass_.coefficients =
        design_high_pass(p.mono_below_hz, effective_rate(sample_rate), kSqrt2FourDecimals);
}

void WidthProcessor::process(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double l = left[i];
    const double r = right[i];
    const double mid = (l + r) / 2;
    double side = (l - r) / 2;
    if (has_side_high_pass_) side = side_high_pass_.step(0, side);
    left[i] = static_cast<float>(mid + width_ * side);
    right[i] = static_cast<float>(mid - width_ * side);
  }
}

}  // namespace sorvani::dsp
