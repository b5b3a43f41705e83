#include "daw/dsp/insert_params.h"

#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "daw/dsp/bounds.h"

namespace sorvani::dsp {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Any finite value; the processor decides what it makes of it.
kdsp::ParamSpec free(std::string_view name, std::string_view unit, double fallback) {
  return {name, unit, -kLargest, kLargest, fallback, 0.0, kdsp::ParamScale::linear};
}

kdsp::ParamSpec gain(std::string_view name, double fallback) {
  return {name, "dB", -kMaxGainDb, kMaxGainDb, fallback, 0.0, kdsp::ParamScale::linear};
}

// A length that sizes a buffer: at most `bound`.
kdsp::ParamSpec length(std::string_view name, double fallback, double bound) {
  return {name, "ms", -kLargest, bound, fallback, 0.0, kdsp::ParamScale::linear};
}

template <class Params>
std::span<const InsertParam<Params>> held(const std::vector<InsertParam<Params>>& table) {
  return {table.data(), table.size()};
}

}  // namespace

template <>
std::span<const InsertParam<EqParams>> insert_param_specs<EqParams>() {
  static const EqParams d;
  static const std::vector<InsertParam<EqParams>> table = {
      {&EqParams::hp_hz, free("hp_hz", "Hz", d.hp_hz)},
      {&EqParams::low_hz, free("low_hz", "Hz", d.low_hz)},
      {&EqParams::low_db, gain("low_db", d.low_db)},
      {&EqParams::mid_hz, free("mid_hz", "Hz", d.mid_hz)},
      {&EqParams::mid_db, gain("mid_db", d.mid_db)},
      {&EqParams::mid_q, free("mid_q", "", d.mid_q)},
      {&EqParams::high_hz, free("high_hz", "Hz", d.high_hz)},
      {&EqParams::high_db, gain("high_db", d.high_db)},
      {&EqParams::lp_hz, free("lp_hz", "Hz", d.lp_hz)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<CompressorParams>> insert_param_specs<CompressorParams>() {
  static const CompressorParams d;
  static const std::vector<InsertParam<CompressorParams>> table = {
      {&CompressorParams::threshold_db, gain("threshold_db", d.threshold_db)},
      {&CompressorParams::ratio, free("ratio", "", d.ratio)},
      {&CompressorParams::attack_ms, free("attack_ms", "ms", d.attack_ms)},
      {&CompressorParams::release_ms, free("release_ms", "ms", d.release_ms)},
      {&CompressorParams::knee_db, gain("knee_db", d.knee_db)},
      {&CompressorParams::makeup_db, gain("makeup_db", d.makeup_db)},
      {&CompressorParams::mix, free("mix", "", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<SaturateParams>> insert_param_specs<SaturateParams>() {
  static const SaturateParams d;
  static const std::vector<InsertParam<SaturateParams>> table = {
      {&SaturateParams::drive_db, gain("drive_db", d.drive_db)},
      {&SaturateParams::output_db, gain("output_db", d.output_db)},
      {&SaturateParams::mix, free("mix", "", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<DelayParams>> insert_param_specs<DelayParams>() {
  static const DelayParams d;
  static const std::vector<InsertParam<DelayParams>> table = {
      {&DelayParams::beats, free("beats", "beats", d.beats)},
      {&DelayParams::time_ms, length("time_ms", d.time_ms, kMaxDelaySeconds * 1000.0)},
      {&DelayParams::feedback, free("feedback", "", d.feedback)},
      {&DelayParams::damp_hz, free("damp_hz", "Hz", d.damp_hz)},
      {&DelayParams::mix, free("mix", "", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<ReverbParams>> insert_param_specs<ReverbParams>() {
  static const ReverbParams d;
  static const std::vector<InsertParam<ReverbParams>> table = {
      {&ReverbParams::size, free("size", "", d.size)},
      {&ReverbParams::damping, free("damping", "", d.damping)},
      {&ReverbParams::predelay_ms, length("predelay_ms", d.predelay_ms, kMaxPredelayMs)},
      {&ReverbParams::width, free("width", "", d.width)},
      {&ReverbParams::mix, free("mix", "", d.mix)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<WidthParams>> insert_param_specs<WidthParams>() {
  static const WidthParams d;
  static const std::vector<InsertParam<WidthParams>> table = {
      {&WidthParams::width, free("width", "", d.width)},
      {&WidthParams::mono_below_hz, free("mono_below_hz", "Hz", d.mono_below_hz)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<LimiterParams>> insert_param_specs<LimiterParams>() {
  static const LimiterParams d;
  static const std::vector<InsertParam<LimiterParams>> table = {
      {&LimiterParams::ceiling_db, gain("ceiling_db", d.ceiling_db)},
      {&LimiterParams::release_ms, free("release_ms", "ms", d.release_ms)},
      {&LimiterParams::lookahead_ms, length("lookahead_ms", d.lookahead_ms, kMaxLookaheadMs)},
      {&LimiterParams::input_db, gain("input_db", d.input_db)},
  };
  return held(table);
}

template <>
std::span<const InsertParam<ClipParams>> insert_param_specs<ClipParams>() {
  static const ClipParams d;
  static const std::vector<InsertParam<ClipParams>> table = {
      {&ClipParams::input_db, gain("input_db", d.input_db)},
      {&ClipParams::ceiling_db, gain("ceiling_db", d.ceiling_db)},
      {&ClipParams::knee_db, free("knee_db", "dB", d.knee_db)},
  };
  return held(table);
}

std::optional<kdsp::ParamSpec> insert_param_spec(const Effect& effect, std::string_view name) {
  return std::visit(
      [name](const auto& params) -> std::optional<kdsp::ParamSpec> {
        using Params = std::decay_t<decltype(params)>;
        for (const InsertParam<Params>& param : insert_param_specs<Params>()) {
          if (param.spec.name == name) return param.spec;
        }
        return std::nullopt;
      },
      effect);
}

}  // namespace sorvani::dsp
