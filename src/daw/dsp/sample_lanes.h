#pragma once
// Two samples at a time in SSE2 lanes, for the inserts' per-sample passes:
// each step is the scalar one (kdsp's finite_or_zero and to_sample), lane
// by lane, so a sample comes out the same whether it went through the
// lanes or alone. Internal to daw/dsp; x86-64 only.

#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

namespace sorvani::dsp::lanes {

// `yes` in the lanes where `mask` is set, `no` in the others.
inline __m128d select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Two 32-bit samples as doubles.
inline __m128d load_samples(const float* at) {
  double both;
  std::memcpy(&both, at, sizeof both);
  return _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(both)));
}

// finite_or_zero on each lane: a NaN or an infinity becomes 0.
inline __m128d finite_or_zero(__m128d x) {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  return _mm_and_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(1.7976931348623157e308)), x);
}

// to_sample on each lane, as two 32-bit samples in the low half: NaN
// becomes 0 and magnitudes beyond the float range stay at its largest value.
inline __m128 to_samples(__m128d x) {
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d largest = _mm_set1_pd(3.4028234663852886e38);
  const __m128d within = _mm_cmple_pd(_mm_andnot_pd(sign, x), largest);
  const __m128d held = _mm_and_pd(_mm_cmpord_pd(x, x), _mm_or_pd(_mm_and_pd(sign, x), largest));
  return _mm_cvtpd_ps(select(within, x, held));
}

// to_sample on each lane, stored as two 32-bit samples.
inline void store_samples(float* at, __m128d x) {
  const double both = _mm_cvtsd_f64(_mm_castps_pd(to_samples(x)));
  std::memcpy(at, &both, sizeof both);
}

}  // namespace sorvani::dsp::lanes
#endif
