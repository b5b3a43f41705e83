/*
 * Computes coefficients for second-order filters and runs blocks of samples through them. Each
 * design takes the cosine and sine of its corner from angle_of, forms the six raw terms and has
 * normalised divide them by a0. Biquad::process then applies the result sample by sample, keeping
 * its state between blocks.
 */
#include "daw/dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvani::dsp {
namespace {

struct Angle {
  double c;
  double s;
};

// The design frequency is kept between 0.00001 and 0.49 of the rate, so no
// corner lands on or above Nyquist.
Angle angle_of(double hz, double rate) {
  double ratio = hz / rate;
  // Clamping leaves NaN as it is, so 0 Hz over a rate of 0 needs this test; an infinite ratio is
  // clamped to 0.49.
  if (std::isnan(ratio)) ratio = 0.49;
  const double omega = 2.0 * std::numbers::pi * std::clamp(ratio, 0.00001, 0.49);
  return {std::cos(omega), std::sin(omega)};
}

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1,
                              double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

void Biquad::process(int channel, std::span<float> samples) {
  for (float& sample : samples) sample = static_cast<float>(step(channel, sample));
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

// The divisor is 40 because a raises the numerator and lowers the denominator, so the gain at the
// centre is a squared: +6 dB gives a of about 1.41 and a gain of about 2. At 0 dB both sides match
// and the signal passes unchanged.
BiquadCoefficients design_bell(double hz, double rate, double gain_db, double q) {
  const auto [c, s] = angle_of(hz, rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / (2 * std::max(q, 0.05));
  return normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c,
                    1 - alpha / a);
}

// The gain is a squared at 0 Hz and falls or rises to 1 at Nyquist.
BiquadCoefficients design_low_shelf(double hz, double rate, double gain_db) {
  const auto [c, s] = angle_of(hz, rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / kSqrt2;
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - k), (a + 1) + (a - 1) * c + k,
                    -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k);
}

// Mirrors the low shelf: the gain is 1 at 0 Hz and a squared at Nyquist.
BiquadCoefficients design_high_shelf(double hz, double rate, double gain_db) {
  const auto [c, s] = angle_of(hz, rate);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double alpha = s / kSqrt2;
  const double k = 2 * std::sqrt(a) * alpha;
  return normalised(a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c),
                    a * ((a + 1) + (a - 1) * c - k), (a + 1) - (a - 1) * c + k,
                    2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k);
}

}  // namespace sorvani::dsp
