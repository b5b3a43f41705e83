#pragma once
// Elementary functions over runs of doubles, several values at a time in
// SIMD lanes: what the compressor and the saturation ask of every frame.
//
// The values come from SLEEF's consistent functions (their names carry
// "cinz"): within their stated bound of the exact result (1.0 ULP for the
// exponential and the single-precision logarithm, 3.5 ULP for the
// double logarithm and tanh), and, because they use no fused
// multiply-add, the same bits whichever lane width computes them. So
// the processor picks the widest lanes it has (AVX's four, else SSE2's
// two, the x86-64 baseline) and a render gives the same samples on every
// x86-64 machine, on any thread count.

#include <cstddef>

namespace sorvani::dsp {

// y[k] = tanh(x[k]) for k < count. `x` and `y` may be the same array.
void tanh_each(const double* x, double* y, std::size_t count);
// y[k] = 20 log10(x[k]), a gain as a level in dB; computed as
// ln(x) · (20 / ln 10). The 3.5-ULP logarithm costs half the 1-ULP one;
// a level in dB is off by at most some 10^-14 dB, which moves a
// compressor's gain by far less than a 32-bit sample's last bit.
void gain_to_db_each(const double* x, double* y, std::size_t count);
// y[k] = 10^(x[k] / 20), a level in dB as a gain; computed as
// e^(x · ln 10 / 20).
void db_to_gain_each(const double* x, double* y, std::size_t count);

// y[k] = ln(x[k]) in single precision, for the spectra of the track
// analysis. `x` and `y` may be the same array.
void ln_each(const float* x, float* y, std::size_t count);

// The lane width the functions above run on here, counted in doubles: 4
// (AVX) or 2 (SSE2), 1 off x86-64; floats go twice as many at a time.
std::size_t vector_math_lanes();

// The same functions on the lanes named (1, 2 or 4, where the processor
// has them; others fall back to the next narrower), for the test that
// holds every width to the same bits.
void tanh_each_on(std::size_t lanes, const double* x, double* y, std::size_t count);
void gain_to_db_each_on(std::size_t lanes, const double* x, double* y, std::size_t count);
void db_to_gain_each_on(std::size_t lanes, const double* x, double* y, std::size_t count);
void ln_each_on(std::size_t lanes, const float* x, float* y, std::size_t count);

}  // namespace sorvani::dsp
