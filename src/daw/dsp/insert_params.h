#pragma once
// The parameters of every insert, described by the studio's one parameter
// spec (the one the keltra operators use, and a plugin's parameters map
// to): a name, a unit, a range and a default, and the narrower range a new
// setting may take.
//
// A processor builds from its settings made safe by the build spec: a
// value that is not a number takes the default and every value lies in its
// range. Those ranges hold gains within +-240 dB and the lengths that size
// buffers (delay time, pre-delay, look-ahead) within their bounds; every
// other clamp belongs to the processor itself, so a stored session renders
// as it always has.
//
// A new setting (a plan's change, a program, a proposal) is refused outside
// the range the processor really uses, so nothing a producer writes is
// clamped without a word: a mix beyond 100% sounds as 100%, a ratio below
// 1:1 does not compress. Gains there are those a producer can mean.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keltra-dsp/src/ops.h"
#include "records/effect.h"

namespace sorvani::dsp {

// A parameter's build spec and the range a new setting may take.
struct InsertParamSpec {
  kdsp::ParamSpec build;
  double min = 0;
  double max = 0;

  // The spec a new setting is held to.
  kdsp::ParamSpec taken() const {
    kdsp::ParamSpec spec = build;
    spec.min = min;
    spec.max = max;
    return spec;
  }
};

// One parameter of an insert: the field of its settings and its specs.
template <class Params>
struct InsertParam {
  double Params::*field;
  InsertParamSpec spec;
};

// The specs of a kind of insert, in the order of its settings' fields.
template <class Params>
std::span<const InsertParam<Params>> insert_param_specs();

template <>
std::span<const InsertParam<EqParams>> insert_param_specs<EqParams>();
template <>
std::span<const InsertParam<CompressorParams>> insert_param_specs<CompressorParams>();
template <>
std::span<const InsertParam<SaturateParams>> insert_param_specs<SaturateParams>();
template <>
std::span<const InsertParam<DelayParams>> insert_param_specs<DelayParams>();
template <>
std::span<const InsertParam<ReverbParams>> insert_param_specs<ReverbParams>();
template <>
std::span<const InsertParam<WidthParams>> insert_param_specs<WidthParams>();
template <>
std::span<const InsertParam<LimiterParams>> insert_param_specs<LimiterParams>();
template <>
std::span<const InsertParam<ClipParams>> insert_param_specs<ClipParams>();

// The spec a new setting of the parameter `name` (as the insert's JSON
// form names it) is held to, for the kind of insert `effect` is; none for
// a name the kind lacks and for the settings no spec covers (a switch, a
// list of ids).
std::optional<kdsp::ParamSpec> insert_param_spec(const Effect& effect, std::string_view name);

// "from 0 to 1", "from -24 to 24 dB": a spec's range as a producer reads it.
std::string insert_range_text(const kdsp::ParamSpec& spec);

// The first parameter of a new setting outside its range, with its value.
struct InsertRangeBreach {
  kdsp::ParamSpec spec;
  double value = 0;
};
std::optional<InsertRangeBreach> insert_out_of_range(const Effect& effect);
// "eq low_db 240 is outside its range (from -24 to 24 dB)" for the first
// such parameter of a new setting; none when all lie in their ranges.
std::optional<std::string> insert_range_refusal(const Effect& effect);

// The settings with every parameter made safe by its spec.
template <class Params>
Params within_specs(const Params& params) {
  Params safe = params;
  for (const InsertParam<Params>& param : insert_param_specs<Params>()) {
    const kdsp::ParamSpec& spec = param.spec.build;
    safe.*param.field = kdsp::safe_param_value(spec, params.*param.field, spec.default_value);
  }
  return safe;
}

}  // namespace sorvani::dsp
