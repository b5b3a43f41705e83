#include "daw/dsp/dynamics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "daw/dsp/bounds.h"
#include "daw/dsp/insert_params.h"
#include "daw/dsp/sample_lanes.h"
#include "daw/dsp/vector_math.h"

namespace sorvani::dsp {

// ---- compressor ----

CompressorProcessor::CompressorProcessor(const CompressorParams& params,
                                         std::uint32_t sample_rate)
    : params_(within_specs(params)) {
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void CompressorProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  const double rate = effective_rate(sample_rate);
  attack_coeff_ = kdsp::one_pole_coefficient(params_.attack_ms, rate);
  release_coeff_ = kdsp::one_pole_coefficient(params_.release_ms, rate);
  reset();
}

CompressorProcessor::CurveTerms CompressorProcessor::curve_terms() const {
  CurveTerms terms;
  terms.threshold = params_.threshold_db;
  terms.knee = std::max(params_.knee_db, 0.0);
  terms.half_knee = terms.knee / 2;
  terms.twice_knee = 2 * terms.knee;
  terms.slope = 1 - 1 / std::max(params_.ratio, 1.0);
  return terms;
}

namespace {

#if !defined(__x86_64__)
// `yes` when `pick` holds, else `no`, chosen by a mask rather than a jump.
double choose(bool pick, double yes, double no) {
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(pick);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(yes) & mask) |
                               (std::bit_cast<std::uint64_t>(no) & ~mask));
}
#endif

// The envelope over a run of targets, one-pole steps with the attack
// coefficient where the target lies above it and the release where not;
// each step's negated value into `negated`, the last value returned. The
// one recurrence of the compressor, so its chain is kept short: both steps
// are worked out and the comparison, made beside them, picks one by a mask.
double follow_envelope(double envelope, const double* targets, double* negated, std::size_t n,
                       double attack, double release) {
#if defined(__x86_64__)
  __m128d e = _mm_set_sd(envelope);
  const __m128d up = _mm_set_sd(attack);
  const __m128d down = _mm_set_sd(release);
  for (std::size_t j = 0; j < n; ++j) {
    const __m128d t = _mm_set_sd(targets[j]);
    const __m128d from = _mm_sub_sd(e, t);
    const __m128d attacked = _mm_add_sd(t, _mm_mul_sd(from, up));  // one_pole_step(e, t, attack)
    const __m128d released = _mm_add_sd(t, _mm_mul_sd(from, down));
    const __m128d rising = _mm_cmpgt_sd(t, e);
    e = lanes::select(rising, attacked, released);
    negated[j] = -_mm_cvtsd_f64(e);
  }
  return _mm_cvtsd_f64(e);
#else
  for (std::size_t j = 0; j < n; ++j) {
    const double target = targets[j];
    envelope = kdsp::one_pole_step(envelope, target, choose(target > envelope, attack, release));
    negated[j] = -envelope;
  }
  return envelope;
#endif
}

// The detector without a key: the larger magnitude of the two sides of
// each frame. A NaN on one side is ignored; an infinite sample counts as
// silence. Both magnitudes are then finite, so the larger is that of
// `larger_magnitude` without its NaN tests: one instruction.
void louder_side(const float* left, const float* right, double* levels, std::size_t n) {
  std::size_t j = 0;
#if defined(__x86_64__)
  const __m128d sign = _mm_set1_pd(-0.0);
  for (; j + 2 <= n; j += 2) {
    const __m128d l = _mm_andnot_pd(sign, lanes::finite_or_zero(lanes::load_samples(left + j)));
    const __m128d r = _mm_andnot_pd(sign, lanes::finite_or_zero(lanes::load_samples(right + j)));
    _mm_storeu_pd(levels + j, _mm_max_pd(r, l));  // l < r ? r : l
  }
#endif
  for (; j < n; ++j) {
    levels[j] = kdsp::larger(std::fabs(kdsp::finite_or_zero(left[j])), std::fabs(kdsp::finite_or_zero(right[j])));
  }
}

// Both sides of each frame times its gain with the makeup, mixed with the
// dry signal: gains[j] * makeup * mix + (1 - mix).
#if defined(__x86_64__)
// Whether every gain of the run is at most 1 (a reduction, as the
// envelope of a curve that never boosts gives).
bool at_most_unity(const double* gains, std::size_t n) {
  __m128d largest = _mm_setzero_pd();
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) largest = _mm_max_pd(largest, _mm_loadu_pd(gains + j));
  double both[2];
  _mm_storeu_pd(both, largest);
  bool within = both[0] <= 1.0 && both[1] <= 1.0;
  for (; j < n; ++j) within = within && gains[j] <= 1.0;
  return within;
}

// Two values within the float range, stored as two 32-bit samples.
void store_narrowed(float* at, __m128d x) {
  const double both = _mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(x)));
  std::memcpy(at, &both, sizeof both);
}
#endif

void apply_gains(const double* gains, double makeup, double mix, float* left, float* right, std::size_t n) {
  std::size_t j = 0;
#if defined(__x86_64__)
  if (makeup == 1.0 && mix == 1.0 && at_most_unity(gains, n)) {
    // The usual settings: g * 1 * 1 + 0 is g itself (a gain is never -0),
    // so the gains go on as they are; and a finite sample times a gain of
    // at most 1 stays within the float range, where narrowing needs no guard.
    for (; j + 2 <= n; j += 2) {
      const __m128d g = _mm_loadu_pd(gains + j);
      store_narrowed(left + j, _mm_mul_pd(lanes::finite_or_zero(lanes::load_samples(left + j)), g));
      store_narrowed(right + j, _mm_mul_pd(lanes::finite_or_zero(lanes::load_samples(right + j)), g));
    }
  }
  const __m128d up = _mm_set1_pd(makeup);
  const __m128d wet = _mm_set1_pd(mix);
  const __m128d dry = _mm_set1_pd(1 - mix);
  for (; j + 2 <= n; j += 2) {
    const __m128d g = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(gains + j), up), wet), dry);
    lanes::store_samples(left + j, _mm_mul_pd(lanes::finite_or_zero(lanes::load_samples(left + j)), g));
    lanes::store_samples(right + j, _mm_mul_pd(lanes::finite_or_zero(lanes::load_samples(right + j)), g));
  }
#endif
  for (; j < n; ++j) {
    const double g = gains[j] * makeup * mix + (1 - mix);
    left[j] = kdsp::to_sample(kdsp::finite_or_zero(left[j]) * g);
    right[j] = kdsp::to_sample(kdsp::finite_or_zero(right[j]) * g);
  }
}

}  // namespace

void CompressorProcessor::targets_db(const CurveTerms& c, const double* levels, const double* dbs,
                                     double quiet, double* targets, std::size_t n) {
  // All three pieces of the curve are worked out for every frame and one
  // is picked by a mask, so the processor never guesses which side of the
  // knee a level falls on; two frames at a time in SSE2 lanes. A detector
  // at or under 10^-9 reads as -180 dB, and one under `quiet` (below the
  // knee's start) gives 0.
  const bool soft = c.knee > 0;
  const double divisor = soft ? c.twice_knee : 1.0;
#if defined(__x86_64__)
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d floor = _mm_set1_pd(0.000000001);
  const __m128d silent_db = _mm_set1_pd(-180.0);
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d threshold = _mm_set1_pd(c.threshold);
  const __m128d half_knee = _mm_set1_pd(c.half_knee);
  const __m128d knee = _mm_set1_pd(c.knee);
  const __m128d below_knee = _mm_set1_pd(-c.knee);
  const __m128d slope = _mm_set1_pd(c.slope);
  const __m128d by = _mm_set1_pd(divisor);
  const __m128d under = _mm_set1_pd(quiet);
  const __m128d bends = soft ? _mm_castsi128_pd(_mm_set1_epi64x(-1)) : _mm_setzero_pd();
  auto two_targets = [&](const double* at_levels, const double* at_dbs, double* out) {
    const __m128d d = _mm_loadu_pd(at_levels);
    const __m128d level = lanes::select(_mm_cmpgt_pd(d, floor), _mm_loadu_pd(at_dbs), silent_db);
    const __m128d over = _mm_sub_pd(level, threshold);
    const __m128d into = _mm_add_pd(over, half_knee);
    const __m128d bent = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(into, into), slope), by);
    const __m128d straight = _mm_mul_pd(over, slope);
    const __m128d inside = _mm_and_pd(bends, _mm_cmple_pd(_mm_mul_pd(two, _mm_andnot_pd(sign, over)), knee));
    const __m128d reduction = lanes::select(inside, bent, straight);
    const __m128d curve = _mm_andnot_pd(_mm_cmplt_pd(_mm_mul_pd(two, over), below_knee), reduction);
    _mm_storeu_pd(out, _mm_andnot_pd(_mm_cmplt_pd(d, under), curve));
  };
  std::size_t j = 0;
  for (; j + 2 <= n; j += 2) two_targets(levels + j, dbs + j, targets + j);
  if (j < n) {  // the last frame of an odd run, beside a silent one
    const double last_level[2] = {levels[j], 0.0};
    const double last_db[2] = {dbs[j], 0.0};
    double last[2];
    two_targets(last_level, last_db, last);
    targets[j] = last[0];
  }
#else
  for (std::size_t j = 0; j < n; ++j) {
    const double d = levels[j];
    const double level = choose(d > 0.000000001, dbs[j], -180.0);
    const double over = level - c.threshold;
    const double into = over + c.half_knee;
    const double bent = into * into * c.slope / divisor;
    const double reduction = choose(soft && 2 * std::fabs(over) <= c.knee, bent, over * c.slope);
    targets[j] = choose(d < quiet, 0.0, choose(2 * over < -c.knee, 0.0, reduction));
  }
#endif
}

template <typename Detector>
void CompressorProcessor::run(std::span<float> left, std::span<float> right,
                              Detector detector) {
  const double makeup = kdsp::db_to_gain(params_.makeup_db);
  const double mix = std::clamp(params_.mix, 0.0, 1.0);
  const std::size_t frames = std::min(left.size(), right.size());
  // Below the knee's start the curve gives exactly 0 whatever the level.
  // (A detector at or under 10^-9 reads as -180 dB, so a knee that starts
  // below that keeps the full computation.)
  const double knee_start = params_.threshold_db - std::max(params_.knee_db, 0.0) / 2;
  const double quiet = knee_start > -179.0 ? kdsp::db_to_gain(knee_start) * (1 - 1e-6) : 0.0;
  const CurveTerms curve = curve_terms();
  // A frame's logarithm and its power of ten do not depend on the frames
  // before it; only the envelope does. So a run of frames goes in passes:
  // the detector, the levels in dB of the whole run in SIMD lanes, the
  // targets, the envelope (the one recurrence), the gains in lanes, and
  // the samples.
  constexpr std::size_t kRun = 256;
  double levels[kRun];
  double dbs[kRun];
  double targets[kRun];
  double gains[kRun];
  const double attack = attack_coeff_;
  const double release = release_coeff_;
  for (std::size_t from = 0; from < frames; from += kRun) {
    const std::size_t n = std::min(kRun, frames - from);
    detector(from, n, levels);
    for (std::size_t j = 0; j < n; ++j) dbs[j] = levels[j] > 0.000000001 ? levels[j] : 1.0;
    gain_to_db_each(dbs, dbs, n);
    targets_db(curve, levels, dbs, quiet, targets, n);
    envelope_ = follow_envelope(envelope_, targets, gains, n, attack, release);
    db_to_gain_each(gains, gains, n);
    apply_gains(gains, makeup, mix, left.data() + from, right.data() + from, n);
  }
}

void CompressorProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  if (!context.keyed) {
    run(left, right, [&](std::size_t from, std::size_t n, double* levels) {
      louder_side(left.data() + from, right.data() + from, levels, n);
    });
    return;
  }
  const std::span<const float> key_left = context.key_left;
  const std::span<const float> key_right = context.key_right;
  run(left, right, [&](std::size_t from, std::size_t n, double* levels) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = from + j;
      const double kl = i < key_left.size() ? kdsp::finite_or_zero(key_left[i]) : 0.0;
      const double kr = i < key_right.size() ? kdsp::finite_or_zero(key_right[i]) : 0.0;
      levels[j] = kdsp::larger_magnitude(kl, kr);
    }
  });
}

// ---- limiter ----

namespace {

void allocate_limiter_buffers(LimiterState& state) {
  state.lookahead = std::clamp<std::uint64_t>(state.lookahead, 1, kMaxLookaheadFrames);
  const std::size_t length = static_cast<std::size_t>(state.lookahead);
  if (state.line.size() == length && state.window.size() == length + 1) return;
  state.line.assign(length, {0.0, 0.0});
  state.line_position = 0;
  state.window.assign(length + 1, {});
  state.window_head = state.window_size = 0;
}

}  // namespace

LimiterState make_limiter_state(const LimiterParams& raw, std::uint32_t sample_rate) {
  const LimiterParams p = within_specs(raw);
  const double rate = effective_rate(sample_rate);
  LimiterState state;
  state.ceiling = kdsp::db_to_gain(std::min(p.ceiling_db, 0.0));
  state.input_gain = kdsp::db_to_gain(p.input_db);
  state.release_coeff = kdsp::one_pole_coefficient(p.release_ms, rate);
  state.lookahead = limiter_lookahead_frames(p, sample_rate);
  allocate_limiter_buffers(state);
  return state;
}

LimiterState master_limiter_state(std::uint32_t sample_rate) {
  return make_limiter_state(LimiterParams{}, sample_rate);
}

void limiter_reset(LimiterState& s) {
  allocate_limiter_buffers(s);
  std::fill(s.line.begin(), s.line.end(), std::array<double, 2>{0.0, 0.0});
  s.line_position = 0;
  s.window_head = s.window_size = 0;
  s.counter = 0;
  s.gain = 1.0;
}

void limiter_process(LimiterState& s, std::span<float> left, std::span<float> right) {
  allocate_limiter_buffers(s);
  const std::size_t capacity = s.window.size();
  kdsp::DelayLine<std::array<double, 2>> line{s.line.data(), s.line.size(), s.line_position};
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    // A non-finite sample counts as silence: it would otherwise hold the
    // gain at 0 for the whole look-ahead.
    const double l = kdsp::finite_or_zero(left[i]) * s.input_gain;
    const double r = kdsp::finite_or_zero(right[i]) * s.input_gain;
    const double peak = kdsp::larger_magnitude(l, r);
    const double wanted = peak > s.ceiling ? s.ceiling / peak : 1.0;

    // Sliding minimum over the last lookahead + 1 frames. Dropping expired
    // entries before appending keeps the ring within its capacity.
    while (s.window_size > 0 && s.window[s.window_head].index + s.lookahead < s.counter) {
      s.window_head = (s.window_head + 1) % capacity;
      --s.window_size;
    }
    while (s.window_size > 0 &&
           s.window[(s.window_head + s.window_size - 1) % capacity].gain >= wanted)
      --s.window_size;
    s.window[(s.window_head + s.window_size) % capacity] = {s.counter, wanted};
    ++s.window_size;
    const double smallest = s.window[s.window_head].gain;

    // Instant attack, exponential release.
    s.gain = smallest < s.gain ? smallest : kdsp::one_pole_step(s.gain, smallest, s.release_coeff);

    const std::array<double, 2> out = kdsp::delay_exchange(line, std::array<double, 2>{l, r});
    left[i] = kdsp::to_sample(out[0] * s.gain);
    right[i] = kdsp::to_sample(out[1] * s.gain);
    ++s.counter;
  }
  s.line_position = line.position;
}

LimiterProcessor::LimiterProcessor(const LimiterParams& params, std::uint32_t sample_rate)
    : params_(params) {
  prepare(sample_rate, kDefaultMaxBlockFrames);
}

void LimiterProcessor::on_prepare(std::uint32_t sample_rate, std::size_t) {
  state_ = make_limiter_state(params_, sample_rate);
}

void LimiterProcessor::on_process(ProcessContext& context) {
  limiter_process(state_, context.left, context.right);
}

// ---- clip ----

namespace {

// Windowed-sinc interpolation kernel for fourfold oversampling: 129 taps with
// the cutoff at 0.1125 of the oversampled rate (0.45 of the base rate),
// normalised to unit gain at 0 Hz, padded with zeros to four phases of 33.
std::array<double, ClipProcessor::kTaps> oversampling_kernel() {
  std::array<double, ClipProcessor::kTaps> h{};
  double sum = 0.0;
  for (int i = 0; i <= 128; ++i) {
    const double x = i - 64;
    const double sinc = x == 0 ? 0.225 : std::sin(0.7068583470577035 * x) / (kdsp::kPi * x);
    const double window = 0.42 - 0.5 * std::cos(2 * kdsp::kPi * i / 128) +
                          0.08 * std::cos(4 * kdsp::kPi * i / 128);
    h[i] = window * sinc;
    sum += h[i];
  }
  for (int i = 0; i <= 128; ++i) h[i] /= sum;
  return h;
}

}  // namespace

ClipProcessor::ClipProcessor(const ClipParams& raw) : kernel_(oversampling_kernel()) {
  const ClipParams p = within_specs(raw);
  input_gain_ = kdsp::db_to_gain(p.input_db);
  ceiling_ = kdsp::db_to_gain(std::min(p.ceiling_db, 0.0));
  knee_start_ = ceiling_ * kdsp::db_to_gain(-std::clamp(p.knee_db, 0.1, 24.0));
}

// The clipper works the same at every rate: its kernel is relative to it.
void ClipProcessor::on_prepare(std::uint32_t, std::size_t) { on_reset(); }

void ClipProcessor::on_reset() {
  for (Channel& channel : channels_) channel = Channel{};
}

double ClipProcessor::shape(double u) const {
  const double magnitude = std::fabs(u);
  if (!(magnitude > knee_start_)) return u;
  const double room = ceiling_ - knee_start_;
  const double bent = knee_start_ + room * std::tanh((magnitude - knee_start_) / room);
  return std::copysign(bent, u);
}

double ClipProcessor::run_sample(Channel& channel, double x) {
  channel.input.push(x);
  const double* in = channel.input.oldest_first();  // in[32] is x
  for (std::size_t phase = 0; phase < 4; ++phase) {
    double u = 0.0;
    for (std::size_t m = 0; m < kInputHistory; ++m)
      u += kernel_[phase + 4 * m] * in[kInputHistory - 1 - m];
    channel.oversampled.push(shape(4 * u));
  }
  // The newest three values (phases 1-3) enter from the next frame on.
  const double* over = channel.oversampled.oldest_first();
  double y = 0.0;
  for (std::size_t j = 0; j < kTaps; ++j) y += kernel_[j] * over[kTaps - 1 - j];
  return y;
}

void ClipProcessor::on_process(ProcessContext& context) {
  const std::span<float> left = context.left;
  const std::span<float> right = context.right;
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double l = kdsp::finite_or_zero(left[i]) * input_gain_;
    const double r = kdsp::finite_or_zero(right[i]) * input_gain_;
    left[i] = kdsp::to_sample(run_sample(channels_[0], l));
    right[i] = kdsp::to_sample(run_sample(channels_[1], r));
  }
}

}  // namespace sorvani::dsp
