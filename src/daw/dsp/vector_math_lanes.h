#pragma once
// The kernels behind vector_math.h, one set per lane width. Internal to
// daw/dsp: the four-lane set lives in a unit of its own, compiled for AVX
// and only ever called when the processor has it.

#include <cstddef>

namespace sorvani::dsp::lanes {

using Kernel = void (*)(const double* x, double* y, std::size_t count);
using FloatKernel = void (*)(const float* x, float* y, std::size_t count);

struct Kernels {
  Kernel tanh;
  Kernel gain_to_db;
  Kernel db_to_gain;
  FloatKernel ln_float;
};

// ln(10) / 20: 10^(x / 20) = e^(x ln(10) / 20).
inline constexpr double kLn10Over20 = 0.11512925464970228420;
// 20 / ln(10): 20 log10(x) = ln(x) 20 / ln(10).
inline constexpr double k20OverLn10 = 8.6858896380650365530;

Kernels one_lane();
// Lanes counted in doubles; the float kernels take twice as many.
Kernels two_lanes();    // SSE2; one_lane() off x86-64
Kernels four_lanes();   // AVX; two_lanes() where it is not built

}  // namespace sorvani::dsp::lanes
