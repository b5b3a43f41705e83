/*
 * Runs tanh, gain-to-dB, dB-to-gain and single-precision ln over arrays, through a table of
 * function pointers picked by lane width. The one-lane and two-lane tables are built here from
 * small SLEEF wrappers and loops that apply them; the four-lane table comes from its own unit. The
 * plain entry points share one table, chosen on first use from what the processor has, while the
 * `_on` ones look theirs up from the width passed at each call.
 */
#include "daw/dsp/vector_math.h"

#include <sleef.h>

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "daw/dsp/vector_math_lanes.h"

namespace sorvani::dsp {
namespace lanes {
namespace {

// SLEEF declares its functions with a const return type, which a template
// argument of plain function type does not take: each gets a wrapper.
template <double (*F)(double)>
void each_one(const double* x, double* y, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) y[k] = F(x[k]);
}

double tanh_one(double x) { return Sleef_cinz_tanhd1_u35purec(x); }
// A gain of 10 gives 2.302585 · 8.685890 = 20 dB; a gain of 0 gives minus infinity, as no floor is
// applied here.
double db_one(double gain) { return Sleef_cinz_logd1_u35purec(gain) * k20OverLn10; }
double gain_one(double db) { return Sleef_cinz_expd1_u10purec(db * kLn10Over20); }

void ln_float_one(const float* x, float* y, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) y[k] = Sleef_cinz_logf1_u10purec(x[k]);
}

#if defined(__x86_64__)
// Two lanes at a time; a last odd value goes through the lanes too (beside
// a 0), so every value is computed the one way.
template <__m128d (*F)(__m128d)>
void each_two(const double* x, double* y, std::size_t count) {
  std::size_t k = 0;
  for (; k + 2 <= count; k += 2) _mm_storeu_pd(y + k, F(_mm_loadu_pd(x + k)));
  // With a count of 5 the loop stops at k = 4 and x[4] goes through `rest`. Loading or storing a
  // pair at the arrays themselves would touch one value past their end.
  if (k < count) {
    double rest[2] = {x[k], 0.0};
    _mm_storeu_pd(rest, F(_mm_loadu_pd(rest)));
    y[k] = rest[0];
  }
}

__m128d tanh_two(__m128d x) { return Sleef_cinz_tanhd2_u35sse2(x); }
__m128d db_two(__m128d gain) { return _mm_mul_pd(Sleef_cinz_logd2_u35sse2(gain), _mm_set1_pd(k20OverLn10)); }
__m128d gain_two(__m128d db) { return Sleef_cinz_expd2_u10sse2(_mm_mul_pd(db, _mm_set1_pd(kLn10Over20))); }

// Four floats at a time, the last one to three beside ones (ln 1 = 0).
void ln_float_four(const float* x, float* y, std::size_t count) {
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) _mm_storeu_ps(y + k, Sleef_cinz_logf4_u10sse2(_mm_loadu_ps(x + k)));
  if (k < count) {
    // The fill matters only for the unused lanes: their results stay in `rest`, and just the first
    // count - k values are copied out.
    float rest[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (std::size_t j = 0; k + j < count; ++j) rest[j] = x[k + j];
    _mm_storeu_ps(rest, Sleef_cinz_logf4_u10sse2(_mm_loadu_ps(rest)));
    for (std::size_t j = 0; k + j < count; ++j) y[k + j] = rest[j];
  }
}
#endif

}  // namespace

Kernels one_lane() {
  // The fields are filled by position, and the first three share one pointer type, so a swapped
  // pair would still compile and compute the wrong function.
  return {each_one<tanh_one>, each_one<db_one>, each_one<gain_one>, ln_float_one};
}

Kernels two_lanes() {
#if defined(__x86_64__)
  return {each_two<tanh_two>, each_two<db_two>, each_two<gain_two>, ln_float_four};
#else
  return one_lane();
#endif
}

}  // namespace lanes

namespace {

bool has_avx() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

std::size_t widest_lanes() {
#if defined(__x86_64__)
  return has_avx() ? 4 : 2;
#else
  return 1;
#endif
}

lanes::Kernels kernels_on(std::size_t lanes) {
  // The processor is asked again here because a caller may name 4 lanes on any machine, and AVX
  // code without AVX stops the program with an illegal instruction. Widths between the steps round
  // down: 3 gives two lanes, 0 gives one.
  if (lanes >= 4 && has_avx()) return lanes::four_lanes();
  if (lanes >= 2) return lanes::two_lanes();
  return lanes::one_lane();
}

const lanes::Kernels& chosen() {
  // A function-local static is initialised once even when several threads arrive together, so
  // later calls only read the table.
  static const lanes::Kernels kernels = kernels_on(widest_lanes());
  return kernels;
}

}  // namespace

std::size_t vector_math_lanes() { return widest_lanes(); }

void tanh_each(const double* x, double* y, std::size_t count) { chosen().tanh(x, y, count); }
void gain_to_db_each(const double* x, double* y, std::size_t count) { chosen().gain_to_db(x, y, count); }
void db_to_gain_each(const double* x, double* y, std::size_t count) { chosen().db_to_gain(x, y, count); }

void ln_each(const float* x, float* y, std::size_t count) { chosen().ln_float(x, y, count); }

void tanh_each_on(std::size_t lanes, const double* x, double* y, std::size_t count) {
  kernels_on(lanes).tanh(x, y, count);
}
void gain_to_db_each_on(std::size_t lanes, const double* x, double* y, std::size_t count) {
  kernels_on(lanes).gain_to_db(x, y, count);
}
void db_to_gain_each_on(std::size_t lanes, const double* x, double* y, std::size_t count) {
  kernels_on(lanes).db_to_gain(x, y, count);
}
void ln_each_on(std::size_t lanes, const float* x, float* y, std::size_t count) {
  kernels_on(lanes).ln_float(x, y, count);
}

}  // namespace sorvani::dsp
