/*
 * Describes the numeric settings of each kind of insert in one table per kind, pairing a field
 * pointer with a wide range for builds and a narrower one for new settings. The small functions at
 * the top make the rows, and each table is built on the first call and lent out as a span. The
 * checks at the end visit an effect, walk the table of its kind and hold the values to the
 * narrower range, while `within_specs` reads the wide one from the same rows. A range changed in a
 * row therefore reaches the build, the refusal and its text together.
 */
#include "daw/dsp/insert_params.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "daw/dsp/bounds.h"
#include "records/insert.h"

namespace sorvani::dsp {
namespace {

// Stands for "no limit" in a build range while staying finite, so an infinite setting still lies
// outside it.
constexpr double kLargest = std::numeric_limits<double>::max();

// The ranges a new setting may take (from a plan, a program, a proposal):
// where the processor uses a number. A gain is one a producer can mean;
// a build still takes a stored gain within +-240 dB.
constexpr double kBoostDb = 24.0;     // a cut or boost of a band, a make-up, a trim
constexpr double kDriveDb = 48.0;     // a saturator's drive
constexpr double kFloorDb = -96.0;    // a threshold or ceiling, dBFS
constexpr double kTopHz = 20000.0;    // a frequency, within the band a producer hears
constexpr double kLowestHz = 20.0;

// Any finite value for a build (the processor clamps it), `min`..`max`
// for a new setting.
InsertParamSpec free(std::string_view name, std::string_view unit, double fallback, double min, double max) {
  // The inner braces hold the build spec, the two numbers after them the range for a new setting.
  // A stored mix of 1.5 thus passes `within_specs` unchanged, though a new one is refused.
  return {{name, unit, -kLargest, kLargest, fallback, 0.0, kdsp::ParamScale::linear}, min, max};
}

// Within +-240 dB for a build, `min`..`max` for a new setting.
InsertParamSpec gain(std::string_view name, double fallback, double min, double max) {
  // A stored make-up of 100 dB still builds, for example, while a new one stops at 24.
  return {{name, "dB", -kMaxGainDb, kMaxGainDb, fallback, 0.0, kdsp::ParamScale::linear}, min, max};
}

InsertParamSpec boost(std::string_view name, double fallback) { return gain(name, fallback, -kBoostDb, kBoostDb); }
InsertParamSpec level(std::string_view name, double fallback) { return gain(name, fallback, kFloorDb, 0.0); }
InsertParamSpec share(std::string_view name, double fallback) { return free(name, "", fallback, 0.0, 1.0); }
// A frequency; 0 is "off" where `off` allows it.
InsertParamSpec hertz(std::string_view name, double fallback, bool off) {
  // With `off` the range is one unbroken run from 0 to 20000 Hz; without it, 0 is refused along
  // with everything else under 20 Hz.
  return free(name, "Hz", fallback, off ? 0.0 : kLowestHz, kTopHz);
}
InsertParamSpec millis(std::string_view name, double fallback, double max) {
  return free(name, "ms", fallback, 0.0, max);
}

// A length that sizes a buffer: at most `bound`.
InsertParamSpec length(std::string_view name, double fallback, double bound) {
  // Here the build range shares the upper bound, since a stored session must not ask for a longer
  // buffer either. The lower end stays open for builds: the delay reads a time of 0 or less as
  // "use the beats".
  return {{name, "ms", -kLargest, bound, fallback, 0.0, kdsp::ParamScale::linear}, 0.0, bound};
}

// The span only borrows the table, so the vector must outlive it; the callers pass function-local
// statics, which last as long as the program.
template <class Params>
std::span<const InsertParam<Params>> held(const std::vector<InsertParam<Params>>& table) {
  return {table.data(), table.size()};
}

// Without a format, `to_chars` writes the shortest text that reads back as the same value,
// whatever the locale: 24 gives "24" and 0.98 gives "0.98". A double needs at most 24 characters
// that way, so the buffer has room.
std::string bound_text(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

}  // namespace

template <>
std::span<const InsertParam<EqParams>> insert_param_specs<EqParams>() {
  // Defaults are read from a default-built record, here and in the tables below, so a default
  // changed in the record reaches its spec without an edit here.
  static const EqParams d;
  // Row order matters: the checks stop at the first match, so of two settings out of range the
  // earlier row is the one reported.
  static const std::vector<InsertParam<EqParams>> table = {
      {&EqParams::hp_hz, hertz("hp_hz", d.hp_hz, true)},
      {&EqParams::low_hz, hertz("low_hz", d.low_hz, false)},
      {&EqParams::low_db, boost("low_db", d.low_db)},
      {&EqParams::mid_hz, hertz("mid_hz", d.mid_hz, false)},
      {&EqParams::mid_db, boost("mid_db", d.mid_db)},
      // The bell holds its width at Q 0.05 at the least.
      {&EqParams::mid_q, free("mid_q", "", d.mid_q, 0.05, 40.0)},
      {&EqParams::high_hz, hertz("high_hz", d.high_hz, false)},
      {&EqParams::high_db, boost("high_db", d.high_db)},
      {&EqParams::lp_hz, hertz("lp_hz", d.lp_hz, true)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<CompressorParams>> insert_param_specs<CompressorParams>() {
  static const CompressorParams d;
  // The field pointer is to a double, so the sidechain list can have no row; `within_specs` copies
  // it as it stands.
  static const std::vector<InsertParam<CompressorParams>> table = {
      {&CompressorParams::threshold_db, level("threshold_db", d.threshold_db)},
      // Below 1:1 the curve does not compress.
      {&CompressorParams::ratio, free("ratio", "", d.ratio, 1.0, 100.0)},
      {&CompressorParams::attack_ms, millis("attack_ms", d.attack_ms, 1000.0)},
      {&CompressorParams::release_ms, millis("release_ms", d.release_ms, 5000.0)},
      {&CompressorParams::knee_db, gain("knee_db", d.knee_db, 0.0, kBoostDb)},
      {&CompressorParams::makeup_db, boost("makeup_db", d.makeup_db)},
      {&CompressorParams::mix, share("mix", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<SaturateParams>> insert_param_specs<SaturateParams>() {
  static const SaturateParams d;
  // Drive reaches twice as far as the output trim, and both may cut as well as boost.
  static const std::vector<InsertParam<SaturateParams>> table = {
      {&SaturateParams::drive_db, gain("drive_db", d.drive_db, -kDriveDb, kDriveDb)},
      {&SaturateParams::output_db, boost("output_db", d.output_db)},
      {&SaturateParams::mix, share("mix", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<DelayParams>> insert_param_specs<DelayParams>() {
  static const DelayParams d;
  // `beats` has no bound in a build, since the delay's length also depends on the tempo;
  // `delay_frames` caps the seconds that come out. `time_ms` is bounded here directly.
  static const std::vector<InsertParam<DelayParams>> table = {
      {&DelayParams::beats, free("beats", "beats", d.beats, 0.0, 16.0)},
      {&DelayParams::time_ms, length("time_ms", d.time_ms, kMaxDelaySeconds * 1000.0)},
      // At 0.98 the repeats still die away; the processor holds it there.
      {&DelayParams::feedback, free("feedback", "", d.feedback, 0.0, 0.98)},
      {&DelayParams::damp_hz, free("damp_hz", "Hz", d.damp_hz, 200.0, kTopHz)},
      {&DelayParams::mix, share("mix", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<ReverbParams>> insert_param_specs<ReverbParams>() {
  static const ReverbParams d;
  // Only the pre-delay needs a bound in a build: the comb and all-pass lengths follow the sample
  // rate alone, whatever `size` says.
  static const std::vector<InsertParam<ReverbParams>> table = {
      {&ReverbParams::size, share("size", d.size)},
      {&ReverbParams::damping, share("damping", d.damping)},
      {&ReverbParams::predelay_ms, length("predelay_ms", d.predelay_ms, kMaxPredelayMs)},
      {&ReverbParams::width, share("width", d.width)},
      {&ReverbParams::mix, share("mix", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<WidthParams>> insert_param_specs<WidthParams>() {
  static const WidthParams d;
  // `width` runs to 2, so it cannot be a `share`, which ends at 1.
  static const std::vector<InsertParam<WidthParams>> table = {
      {&WidthParams::width, free("width", "", d.width, 0.0, 2.0)},
      {&WidthParams::mono_below_hz, hertz("mono_below_hz", d.mono_below_hz, true)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<LimiterParams>> insert_param_specs<LimiterParams>() {
  static const LimiterParams d;
  // A look-ahead of 0 is taken, but `limiter_lookahead_frames` still keeps one frame for it.
  static const std::vector<InsertParam<LimiterParams>> table = {
      {&LimiterParams::ceiling_db, level("ceiling_db", d.ceiling_db)},
      {&LimiterParams::release_ms, millis("release_ms", d.release_ms, 5000.0)},
      {&LimiterParams::lookahead_ms, length("lookahead_ms", d.lookahead_ms, kMaxLookaheadMs)},
      {&LimiterParams::input_db, boost("input_db", d.input_db)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<ClipParams>> insert_param_specs<ClipParams>() {
  static const ClipParams d;
  // The knee is made with `free` because a build takes any finite value for it, unlike the
  // compressor's knee, which a build holds within +-240 dB.
  static const std::vector<InsertParam<ClipParams>> table = {
      {&ClipParams::input_db, boost("input_db", d.input_db)},
      {&ClipParams::ceiling_db, level("ceiling_db", d.ceiling_db)},
      // The clipper's knee spans 0.1 to 24 dB below the ceiling.
      {&ClipParams::knee_db, free("knee_db", "dB", d.knee_db, 0.1, kBoostDb)},
  };
  return held(table);
}

// Prints the range of the spec it is given, so pass the one from `taken()`; the build spec would
// show limits a new setting cannot use.
std::string insert_range_text(const kdsp::ParamSpec& spec) {
  std::string text = "from " + bound_text(spec.min) + " to " + bound_text(spec.max);
  if (!spec.unit.empty()) text += " " + std::string(spec.unit);
  return text;
}

std::optional<InsertRangeBreach> insert_out_of_range(const Effect& effect) {
  return std::visit(
      [](const auto& params) -> std::optional<InsertRangeBreach> {
        using Params = std::decay_t<decltype(params)>;
        // Each kind in `Effect` needs its own specialization of `insert_param_specs`: the primary
        // template has no body, so a kind without one fails to link.
        for (const InsertParam<Params>& param : insert_param_specs<Params>()) {
          const double value = params.*param.field;
          const kdsp::ParamSpec taken = param.spec.taken();
          // Written as a negated "inside" test so that NaN, which fails both comparisons, counts
          // as a breach. Both ends of the range are allowed.
          if (!(value >= taken.min && value <= taken.max)) return InsertRangeBreach{taken, value};
        }
        return std::nullopt;
      },
      effect);
}

std::optional<std::string> insert_range_refusal(const Effect& effect) {
  const std::optional<InsertRangeBreach> breach = insert_out_of_range(effect);
  if (!breach) return std::nullopt;
  // Looks the kind's name up by the variant's index, so the names must stand in the same order as
  // the alternatives of `Effect`.
  const std::string_view kind = json::Tagged<Effect>::variants[effect.index()];
  return std::string(kind) + " " + std::string(breach->spec.name) + " " + bound_text(breach->value) +
         " is outside its range (" + insert_range_text(breach->spec) + ")";
}

// Only the kind of `effect` matters here; its values are not read. The name must match exactly.
std::optional<kdsp::ParamSpec> insert_param_spec(const Effect& effect, std::string_view name) {
  return std::visit(
      [name](const auto& params) -> std::optional<kdsp::ParamSpec> {
        using Params = std::decay_t<decltype(params)>;
        for (const InsertParam<Params>& param : insert_param_specs<Params>()) {
          if (param.spec.build.name == name) return param.spec.taken();
        }
        return std::nullopt;
      },
      effect);
}

}  // namespace sorvani::dsp
