/*
 * Works out the coefficients for one-pole smoothers and biquad sections, turns durations into
 * frame counts, and offers two in-place passes over sample blocks. The bell, shelf and pass
 * designs take their sine and cosine from angle_of and divide by a0 through normalised, giving the
 * form biquad_step expects. The K-weighting pair derives its terms from a tangent instead. Nothing
 * is kept between calls: filter memory belongs to the caller and comes in as BiquadState.
 */
#include "keltra-dsp/src/primitives.h"

namespace sorvani::kdsp {
namespace {

constexpr double kUnsignedRange = 18446744073709551616.0;  // 2^64

// The negated test sends NaN to 0 along with negatives. Both bounds come before the cast because
// converting a double outside the integer's range is undefined.
std::uint64_t saturated_frames(double frames) {
  if (!(frames > 0.0)) return 0;
  if (frames >= kUnsignedRange) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

struct Angle {
  double c;
  double s;
};

// 1000 Hz at 48000 gives a ratio of 0.0208, while 30000 Hz gives 0.625 and is held at 0.49. NaN is
// replaced first because clamped would let it through.
Angle angle_of(double hz, double rate) {
  double ratio = hz / rate;
  if (ratio != ratio) ratio = 0.49;
  const double omega = 2.0 * kPi * clamped(ratio, 0.00001, 0.49);
  return {std::cos(omega), std::sin(omega)};
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

double one_pole_coefficient(double ms, double rate) {
  if (!(ms > 0.0)) return 0.0;
  // 10 ms at 48000 is 480 frames, so the result is exp(-1/480), about 0.9979.
  return std::exp(-1.0 / (0.001 * ms * rate));
}

std::uint64_t ms_to_frames(double ms, double rate) {
  return saturated_frames(std::floor(larger(ms, 0.0) * 0.001 * rate));
}

std::uint64_t seconds_to_frames(double seconds, double rate) {
  return saturated_frames(std::floor(larger(seconds, 0.0) * rate));
}

std::size_t zero_non_finite(float* samples, std::size_t count) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(samples[i])) {
      samples[i] = 0.0f;
      ++bad;
    }
  }
  return bad;
}

// The state carries the full 64-bit result; only the stored sample is narrowed. Block boundaries
// therefore don't matter as long as the same state is passed on.
void biquad_run(const BiquadCoefficients& c, BiquadState& s, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = to_sample(biquad_step(c, s, samples[i]));
}

BiquadCoefficients design_high_pass(double hz, double rate, double alpha_divisor) {
  const auto [c, s] = angle_of(hz, rate);
  const double alpha = s / alpha_divisor;
  return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients design_low_pass(double hz, double rate, double alpha_divisor) {
  const auto [c, s] = angle_of(hz, rate);
  const double alpha = s / alpha_divisor;
  return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

BiquadCoefficients design_bell(double hz, double rate, double gain_db, double q) {
  const auto [c, s] = angle_of(hz, rate);
  // The divisor is 40 because a acts twice, above and below the fraction: 6 dB gives a = 1.4125
  // and a centre gain of a * a = 1.995.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / (2 * larger(q, 0.05));
  return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

BiquadCoefficients design_low_shelf(double hz, double rate, double gain_db) {
  const auto [c, s] = angle_of(hz, rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / kSqrt2;
  const double k = 2 * std::sqrt(a) * alpha;
  // At 0 Hz the terms reduce to a * a, and at Nyquist to 1.
  return normalised(a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - k), (a + 1) + (a - 1) * c + k,
                    -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k);
}

BiquadCoefficients design_high_shelf(double hz, double rate, double gain_db) {
  const auto [c, s] = angle_of(hz, rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / kSqrt2;
  const double k = 2 * std::sqrt(a) * alpha;
  // The mirror of the low shelf: gain 1 at 0 Hz, a * a at Nyquist.
  return normalised(a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - k), (a + 1) - (a - 1) * c + k,
                    2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k);
}

BiquadCoefficients k_weighting_pre_filter(double rate) {
  // tan(pi 1681.974450955533 Hz / rate), with the shelf's gains and Q.
  const double k = std::tan(5284.078578647628 / rate);
  const double vh = 1.5848647011308556;
  const double vb = 1.2587209302325617;
  const double q = 0.7071752369554196;
  const double a0 = 1.0 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

BiquadCoefficients k_weighting_high_pass(double rate) {
  // tan(pi 38.13547087602444 Hz / rate); the numerator is left unscaled.
  const double k = std::tan(119.8061151453059 / rate);
  const double q = 0.5003270373238773;
  const double d = 1.0 + k / q + k * k;
  // Without the division by d, the gain at Nyquist is d itself, about 1.005 at 48000.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / q + k * k) / d};
}

}  // namespace sorvani::kdsp
