#pragma once
// The parameters of every insert, described by the studio's one parameter
// spec (the one the keltra operators use, and a plugin's parameters map
// to): a name, a unit, a range and a default. A processor builds from its
// settings made safe by that spec: a value that is not a number takes the
// default and every value lies in its range. The ranges hold gains within
// +-240 dB and the lengths that size buffers (delay time, pre-delay,
// look-ahead) within their bounds; every other clamp belongs to the
// processor itself, so the rest reach across all finite numbers.

#include <optional>
#include <span>
#include <string_view>

#include "keltra-dsp/src/ops.h"
#include "records/effect.h"

namespace sorvani::dsp {

// One parameter of an insert: the field of its settings and its spec.
template <class Params>
struct InsertParam {
  double Params::*field;
  kdsp::ParamSpec spec;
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

// The spec of the parameter `name` (as the insert's JSON form names it) of
// the kind of insert `effect` is; none for a name the kind lacks and for
// the settings no spec covers (a switch, a list of ids).
std::optional<kdsp::ParamSpec> insert_param_spec(const Effect& effect, std::string_view name);

// The settings with every parameter made safe by its spec.
template <class Params>
Params within_specs(const Params& params) {
  Params safe = params;
  for (const InsertParam<Params>& param : insert_param_specs<Params>()) {
    safe.*param.field = kdsp::safe_param_value(param.spec, params.*param.field, param.spec.default_value);
  }
  return safe;
}

}  // namespace sorvani::dsp
