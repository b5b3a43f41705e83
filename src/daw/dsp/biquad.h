#pragma once
// One second-order section for a stereo signal, transposed direct form II,
// with the coefficient designs the eq, the width and the delay share.

#include <cstddef>
#include <span>

namespace sorvani::dsp {

// The eq's Butterworth sections take alpha = s / sqrt(2); the width's side
// high-pass and the delay's damping low-pass divide by this four-decimal value.
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kSqrt2FourDecimals = 1.4142;

struct BiquadCoefficients {  // already divided by a0
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct Biquad {
  BiquadCoefficients coefficients;
  double z1[2] = {0.0, 0.0};  // per channel: 0 left, 1 right
  double z2[2] = {0.0, 0.0};

  double step(int channel, double x) {
    const BiquadCoefficients& c = coefficients;
    const double y = c.b0 * x + z1[channel];
    z1[channel] = c.b1 * x - c.a1 * y + z2[channel];
    z2[channel] = c.b2 * x - c.a2 * y;
    return y;
  }

  // Runs one channel's whole block through the section in place.
  void process(int channel, std::span<float> samples);
};

BiquadCoefficients design_high_pass(double hz, double rate, double alpha_divisor = kSqrt2);
BiquadCoefficients design_low_pass(double hz, double rate, double alpha_divisor = kSqrt2);
BiquadCoefficients design_bell(double hz, double rate, double gain_db, double q);
BiquadCoefficients design_low_shelf(double hz, double rate, double gain_db);
BiquadCoefficients design_high_shelf(double hz, double rate, double gain_db);

}  // namespace sorvani::dsp
