#pragma once
// The small DSP building blocks that the insert processors, the loudness
// meter, the track analysis and the micro-kernel's operators share: gain and
// time conversions, one-pole smoothing, safe narrowing to a sample, the
// biquad section with its designs, and a delay line over a buffer its owner
// keeps.
//
// The same code builds natively and for the browser's WebAssembly module, so
// it keeps to plain structs over caller-owned memory: no standard containers,
// no allocation, no exceptions and no streams; <cmath> is all it needs.
// Arithmetic is 64-bit; samples are 32-bit floats at full scale +-1.0.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace sorvani::kdsp {

inline constexpr double kPi = 3.14159265358979323846;

// Butterworth sections take alpha = s / sqrt(2). Some designs divide by a
// rounded value instead, and their sound depends on it: the width's side
// high-pass and the delay's damping use four decimals, the analysis's grid
// filters three.
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kSqrt2FourDecimals = 1.4142;
inline constexpr double kSqrt2ThreeDecimals = 1.414;

// ---- conversions -----------------------------------------------------------

inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }
inline double gain_to_db(double gain) { return 20.0 * std::log10(gain); }

// The coefficient of a one-pole smoother with the time constant `ms` at
// `rate`: exp(-1 / (0.001 ms rate)). A time of 0 or less (or NaN) gives 0,
// which follows the target at once.
double one_pole_coefficient(double ms, double rate);

// One step of a one-pole smoother from `state` towards `target`.
inline double one_pole_step(double state, double target, double coefficient) {
  return target + (state - target) * coefficient;
}

// Whole frames in a duration, floor(max(ms, 0) 0.001 rate), saturating at
// both ends of the unsigned range.
std::uint64_t ms_to_frames(double ms, double rate);

// Whole frames in a duration in seconds, floor(max(seconds, 0) rate),
// saturating likewise.
std::uint64_t seconds_to_frames(double seconds, double rate);

inline double smaller(double a, double b) { return b < a ? b : a; }
inline double larger(double a, double b) { return a < b ? b : a; }

// The larger of two magnitudes, ignoring a NaN on one side. Inline: the
// compressor and the limiter ask for it on every frame.
inline double larger_magnitude(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a != a) return b;
  if (b != b) return a;
  return larger(a, b);
}
// `x` limited to [lo, hi]; NaN passes through as NaN.
inline double clamped(double x, double lo, double hi) { return x < lo ? lo : (hi < x ? hi : x); }

// ---- samples ---------------------------------------------------------------

// A sample that can enter a filter's state: non-finite values count as 0, so
// one bad sample cannot poison the state for the rest of the signal.
inline double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

// A 64-bit result narrowed to a 32-bit sample that is always finite: NaN
// becomes 0 and magnitudes beyond the float range stay at its largest value.
inline float to_sample(double x) {
  constexpr double kLargest = 3.4028234663852886e38;
  // Every processor narrows every sample through here: the usual case is
  // one comparison (false for NaN), the rest only when it fails.
  if (std::fabs(x) <= kLargest) return static_cast<float>(x);
  if (x != x) return 0.0f;
  return static_cast<float>(x > 0.0 ? kLargest : -kLargest);
}

// Replaces every non-finite sample of a block by 0; returns how many there were.
std::size_t zero_non_finite(float* samples, std::size_t count);

// ---- biquad ----------------------------------------------------------------

// Coefficients of one second-order section, already divided by a0.
struct BiquadCoefficients {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The memory of one section for one channel.
struct BiquadState {
  double z1 = 0.0, z2 = 0.0;
};

// One sample through a section in transposed direct form II.
inline double biquad_step(const BiquadCoefficients& c, BiquadState& s, double x) {
  const double y = c.b0 * x + s.z1;
  s.z1 = c.b1 * x - c.a1 * y + s.z2;
  s.z2 = c.b2 * x - c.a2 * y;
  return y;
}

// Runs a block of samples through a section in place, each result narrowed
// by `to_sample`.
void biquad_run(const BiquadCoefficients& c, BiquadState& s, float* samples, std::size_t count);

// One section whose coefficients serve both channels of a stereo signal,
// each channel with its own memory (0 left, 1 right).
struct Biquad {
  BiquadCoefficients coefficients;
  BiquadState state[2];

  double step(int channel, double x) { return biquad_step(coefficients, state[channel], x); }
};

// Section designs at a sample rate. The corner or centre frequency is kept
// within 0.00001 to 0.49 of the rate, so no design lands on or above Nyquist.
BiquadCoefficients design_high_pass(double hz, double rate, double alpha_divisor = kSqrt2);
BiquadCoefficients design_low_pass(double hz, double rate, double alpha_divisor = kSqrt2);
BiquadCoefficients design_bell(double hz, double rate, double gain_db, double q);
BiquadCoefficients design_low_shelf(double hz, double rate, double gain_db);
BiquadCoefficients design_high_shelf(double hz, double rate, double gain_db);

// The two sections of BS.1770's K-weighting at a sample rate: the pre-filter
// (a high shelf near 1.7 kHz) and the high-pass near 38 Hz.
BiquadCoefficients k_weighting_pre_filter(double rate);
BiquadCoefficients k_weighting_high_pass(double rate);

// ---- delay line ------------------------------------------------------------

// A circular line of `length` values in a buffer its owner keeps (and fills
// with zeros first). `read` gives the value written `length` writes ago.
template <class T>
struct DelayLine {
  T* values = nullptr;
  std::size_t length = 0;
  std::size_t position = 0;
};

template <class T>
inline T delay_read(const DelayLine<T>& line) {
  return line.values[line.position];
}

// Writes the newest value where the oldest was read and moves on.
template <class T>
inline void delay_write(DelayLine<T>& line, T value) {
  line.values[line.position] = value;
  if (++line.position == line.length) line.position = 0;
}

// The oldest value out, `value` in: the input delayed by `length` frames. A
// line of length 0 passes `value` straight through.
template <class T>
inline T delay_exchange(DelayLine<T>& line, T value) {
  if (line.length == 0) return value;
  const T out = delay_read(line);
  delay_write(line, value);
  return out;
}

}  // namespace sorvani::kdsp
