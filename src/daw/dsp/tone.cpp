#include "daw/dsp/tone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "daw/dsp/bounds.h"
#include "daw/dsp/insert_params.h"
#include "daw/dsp/sample_lanes.h"
#include "daw/dsp/vector_math.h"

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
// On x86-64 the two channels go side by side in the two lanes of one SSE2
// register: the same operations in the same order on each lane (there is
// no fused multiply-add in the baseline), so the same bits, in half the
// instructions.
template <std::size_t Count>
void run_cascade(kdsp::Biquad* sections, float* left, float* right, std::size_t n) {
#if defined(__x86_64__)
  __m128d b0[Count], b1[Count], b2[Count], a1[Count], a2[Count], z1[Count], z2[Count];
  for (std::size_t k = 0; k < Count; ++k) {
    const kdsp::BiquadCoefficients& c = sections[k].coefficients;
    b0[k] = _mm_set1_pd(c.b0);
    b1[k] = _mm_set1_pd(c.b1);
    b2[k] = _mm_set1_pd(c.b2);
    a1[k] = _mm_set1_pd(c.a1);
    a2[k] = _mm_set1_pd(c.a2);
    z1[k] = _mm_set_pd(sections[k].state[1].z1, sections[k].state[0].z1);
    z2[k] = _mm_set_pd(sections[k].state[1].z2, sections[k].state[0].z2);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A non-finite sample enters as 0, as from a cleaned block.
    __m128d x = lanes::finite_or_zero(_mm_cvtps_pd(_mm_set_ps(0.0f, 0.0f, right[i], left[i])));
    for (std::size_t k = 0; k < Count; ++k) {
      const __m128d y = _mm_add_pd(_mm_mul_pd(b0[k], x), z1[k]);
      z1[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[k], x), _mm_mul_pd(a1[k], y)), z2[k]);
      z2[k] = _mm_sub_pd(_mm_mul_pd(b2[k], x), _mm_mul_pd(a2[k], y));
      x = _mm_cvtps_pd(lanes::to_samples(y));
    }
    left[i] = static_cast<float>(_mm_cvtsd_f64(x));
    right[i] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(x, x)));
  }
  for (std::size_t k = 0; k < Count; ++k) {
    sections[k].state[0] = {_mm_cvtsd_f64(z1[k]), _mm_cvtsd_f64(z2[k])};
    sections[k].state[1] = {_mm_cvtsd_f64(_mm_unpackhi_pd(z1[k], z1[k])),
                            _mm_cvtsd_f64(_mm_unpackhi_pd(z2[k], z2[k]))};
  }
#else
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
#endif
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

namespace {

// The saturation's passes over one side's run of at most kRun samples: the
// curve's argument (drive * x), then, once tanh has replaced it, the mix
// and the output gain. Two samples at a time in SSE2 lanes.
constexpr std::size_t kRun = 256;

void drive_samples(const float* samples, double drive, double* x, double* u, std::size_t n) {
  std::size_t j = 0;
#if defined(__x86_64__)
  const __m128d by = _mm_set1_pd(drive);
  for (; j + 2 <= n; j += 2) {
    const __m128d clean = lanes::finite_or_zero(lanes::load_samples(samples + j));
    _mm_storeu_pd(x + j, clean);
    _mm_storeu_pd(u + j, _mm_mul_pd(by, clean));
  }
#endif
  for (; j < n; ++j) {
    x[j] = kdsp::finite_or_zero(samples[j]);
    u[j] = drive * x[j];
  }
}

void mix_samples(const double* x, const double* t, double mix, double output, float* samples, std::size_t n) {
  std::size_t j = 0;
#if defined(__x86_64__)
  if (mix == 1.0 && output == 1.0) {
    // Fully wet at unity: (0 * x + t) * 1 is t itself, a zero's sign
    // included (t is 0 only where x is, with its sign), and a tanh of a
    // finite value lies within [-1, 1], where narrowing needs no guard.
    for (; j + 4 <= n; j += 4) {
      const __m128 low = _mm_cvtpd_ps(_mm_loadu_pd(t + j));
      const __m128 high = _mm_cvtpd_ps(_mm_loadu_pd(t + j + 2));
      _mm_storeu_ps(samples + j, _mm_movelh_ps(low, high));
    }
  }
  const __m128d dry = _mm_set1_pd(1 - mix);
  const __m128d wet = _mm_set1_pd(mix);
  const __m128d gain = _mm_set1_pd(output);
  for (; j + 2 <= n; j += 2) {
    const __m128d mixed = _mm_add_pd(_mm_mul_pd(dry, _mm_loadu_pd(x + j)), _mm_mul_pd(wet, _mm_loadu_pd(t + j)));
    lanes::store_samples(samples + j, _mm_mul_pd(mixed, gain));
  }
#endif
  for (; j < n; ++j) samples[j] = kdsp::to_sample(((1 - mix) * x[j] + mix * t[j]) * output);
}

}  // namespace

// One side alone (the longer side's rest when the sides differ in length),
// a run at a time, with the same curve as both sides together.
void SaturateProcessor::shape(std::span<float> samples) const {
  double x[kRun];
  double t[kRun];
  for (std::size_t from = 0; from < samples.size(); from += kRun) {
    const std::size_t n = std::min(kRun, samples.size() - from);
    drive_samples(samples.data() + from, drive_, x, t, n);
    tanh_each(t, t, n);
    mix_samples(x, t, mix_, output_, samples.data() + from, n);
  }
}

void SaturateProcessor::on_process(ProcessContext& context) {
  // Both channels together, a run of frames at a time: the curve of every
  // sample of the run first, in SIMD lanes, then the mix; the longer
  // side's rest alone.
  std::span<float> left = context.left;
  std::span<float> right = context.right;
  const std::size_t both = std::min(left.size(), right.size());
  double x[2 * kRun];  // the run's left samples, then its right ones
  double t[2 * kRun];
  for (std::size_t from = 0; from < both; from += kRun) {
    const std::size_t n = std::min(kRun, both - from);
    drive_samples(left.data() + from, drive_, x, t, n);
    drive_samples(right.data() + from, drive_, x + n, t + n, n);
    tanh_each(t, t, 2 * n);
    mix_samples(x, t, mix_, output_, left.data() + from, n);
    mix_samples(x + n, t + n, mix_, output_, right.data() + from, n);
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
