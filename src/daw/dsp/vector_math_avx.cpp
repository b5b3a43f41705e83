// The four-lane kernels of vector_math.h. This unit alone is compiled for
// AVX (see CMakeLists.txt) and is reached only when the processor has it.
// It uses intrinsics and SLEEF's own functions and nothing inline from a
// header: an inline function compiled here could be the copy the linker
// keeps for every unit, and run AVX code on a machine without it.
#include <sleef.h>

#include "daw/dsp/vector_math_lanes.h"

#if defined(__x86_64__) && defined(__AVX__)
#include <immintrin.h>

namespace sorvani::dsp::lanes {
namespace {

// Four lanes at a time; the last one to three values go through the lanes
// too (beside zeros), so every value is computed the one way.
template <__m256d (*F)(__m256d)>
void each_four(const double* x, double* y, std::size_t count) {
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) _mm256_storeu_pd(y + k, F(_mm256_loadu_pd(x + k)));
  if (k < count) {
    double rest[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = 0; k + j < count; ++j) rest[j] = x[k + j];
    _mm256_storeu_pd(rest, F(_mm256_loadu_pd(rest)));
    for (std::size_t j = 0; k + j < count; ++j) y[k + j] = rest[j];
  }
}

// Wrappers: SLEEF's const return types do not fit a template argument.
__m256d tanh_four(__m256d x) { return Sleef_cinz_tanhd4_u35avx(x); }
__m256d db_four(__m256d gain) {
  return _mm256_mul_pd(Sleef_cinz_logd4_u35avx(gain), _mm256_set1_pd(k20OverLn10));
}
__m256d gain_four(__m256d db) {
  return Sleef_cinz_expd4_u10avx(_mm256_mul_pd(db, _mm256_set1_pd(kLn10Over20)));
}

// Eight floats at a time, the last one to seven beside ones (ln 1 = 0).
void ln_float_eight(const float* x, float* y, std::size_t count) {
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) _mm256_storeu_ps(y + k, Sleef_cinz_logf8_u10avx(_mm256_loadu_ps(x + k)));
  if (k < count) {
    float rest[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (std::size_t j = 0; k + j < count; ++j) rest[j] = x[k + j];
    _mm256_storeu_ps(rest, Sleef_cinz_logf8_u10avx(_mm256_loadu_ps(rest)));
    for (std::size_t j = 0; k + j < count; ++j) y[k + j] = rest[j];
  }
}

}  // namespace

Kernels four_lanes() {
  return {each_four<tanh_four>, each_four<db_four>, each_four<gain_four>, ln_float_eight};
}

}  // namespace sorvani::dsp::lanes

#else

namespace sorvani::dsp::lanes {
Kernels four_lanes() { return two_lanes(); }
}  // namespace sorvani::dsp::lanes

#endif
