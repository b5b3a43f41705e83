/*
 * Cleans an effect's settings before any arithmetic uses them. Each `safe_params` overload copies
 * its input, then passes the numeric fields through one of three helpers, with a
 * default-constructed record supplying the fallbacks. Fields that no helper touches, such as the
 * delay's ping-pong switch, come through unchanged.
 */
#include "daw/dsp/safe_params.h"

#include <algorithm>
#include <cmath>

#include "daw/dsp/bounds.h"

namespace sorvani::dsp {
namespace {

// Infinities take the fallback too, not the nearest bound: a gain of +infinity becomes the
// default, while a finite 1000 dB becomes 240.
void finite_or(double& value, double fallback) {
  if (!std::isfinite(value)) value = fallback;
}

void gain_db(double& value, double fallback) {
  // This has to come before the clamp, because NaN compares false with both bounds and
  // `std::clamp` would return it as it is.
  finite_or(value, fallback);
  value = std::clamp(value, -kMaxGainDb, kMaxGainDb);
}

// Bounds from above only, so zero and negative values pass through and the code that uses them
// must handle them.
void at_most(double& value, double fallback, double bound) {
  finite_or(value, fallback);
  value = std::min(value, bound);
}

}  // namespace

EqParams safe_params(const EqParams& in) {
  const EqParams d;
  EqParams p = in;
  finite_or(p.hp_hz, d.hp_hz);
  finite_or(p.low_hz, d.low_hz);
  gain_db(p.low_db, d.low_db);
  finite_or(p.mid_hz, d.mid_hz);
  gain_db(p.mid_db, d.mid_db);
  finite_or(p.mid_q, d.mid_q);
  finite_or(p.high_hz, d.high_hz);
  gain_db(p.high_db, d.high_db);
  finite_or(p.lp_hz, d.lp_hz);
  return p;
}

CompressorParams safe_params(const CompressorParams& in) {
  const CompressorParams d;
  CompressorParams p = in;
  gain_db(p.threshold_db, d.threshold_db);
  finite_or(p.ratio, d.ratio);
  finite_or(p.attack_ms, d.attack_ms);
  finite_or(p.release_ms, d.release_ms);
  gain_db(p.knee_db, d.knee_db);
  gain_db(p.makeup_db, d.makeup_db);
  finite_or(p.mix, d.mix);
  return p;
}

SaturateParams safe_params(const SaturateParams& in) {
  const SaturateParams d;
  SaturateParams p = in;
  gain_db(p.drive_db, d.drive_db);
  gain_db(p.output_db, d.output_db);
  finite_or(p.mix, d.mix);
  return p;
}

DelayParams safe_params(const DelayParams& in) {
  const DelayParams d;
  DelayParams p = in;
  finite_or(p.beats, d.beats);
  // The bound is in seconds and the field in milliseconds: with 60 s, a time of 90000 ms becomes
  // 60000. A time of 0 or less must survive here, as it selects the beat-synced length.
  at_most(p.time_ms, d.time_ms, kMaxDelaySeconds * 1000.0);
  finite_or(p.feedback, d.feedback);
  finite_or(p.damp_hz, d.damp_hz);
  finite_or(p.mix, d.mix);
  return p;
}

ReverbParams safe_params(const ReverbParams& in) {
  const ReverbParams d;
  ReverbParams p = in;
  finite_or(p.size, d.size);
  finite_or(p.damping, d.damping);
  at_most(p.predelay_ms, d.predelay_ms, kMaxPredelayMs);
  finite_or(p.width, d.width);
  finite_or(p.mix, d.mix);
  return p;
}

WidthParams safe_params(const WidthParams& in) {
  const WidthParams d;
  WidthParams p = in;
  finite_or(p.width, d.width);
  finite_or(p.mono_below_hz, d.mono_below_hz);
  return p;
}

LimiterParams safe_params(const LimiterParams& in) {
  const LimiterParams d;
  LimiterParams p = in;
  gain_db(p.ceiling_db, d.ceiling_db);
  finite_or(p.release_ms, d.release_ms);
  at_most(p.lookahead_ms, d.lookahead_ms, kMaxLookaheadMs);
  gain_db(p.input_db, d.input_db);
  return p;
}

ClipParams safe_params(const ClipParams& in) {
  const ClipParams d;
  ClipParams p = in;
  gain_db(p.input_db, d.input_db);
  gain_db(p.ceiling_db, d.ceiling_db);
  finite_or(p.knee_db, d.knee_db);
  return p;
}

// Only finiteness is checked; a zero or negative tempo is returned as it is.
double safe_tempo(double tempo) { return std::isfinite(tempo) ? tempo : 120.0; }

}  // namespace sorvani::dsp
