#pragma once
// One slot of a mixer strip's effect chain and the JSON forms of the
// effects. An insert is one object: "type", the chosen effect's parameters
// in their record's order ("sidechain" only when not empty), "bypass" last.
// On reading, "type" may stand anywhere and may also be the effect's index;
// every parameter is optional and takes the fresh effect's setting.

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/effect.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

struct Insert {
  Effect effect;
  bool bypass = false;  // kept in the chain but left out of the render
};

// The session patch route's insert values.
template <>
json::ReadResult<Insert> read_json_value(const json::Value& value);
// An effect by itself, as plans make them: an object holding only "type"
// gives that effect at its defaults. Here the tag must be text.
template <>
json::ReadResult<Effect> read_json_value(const json::Value& value);

json::Value to_json_value(const Insert& insert);
json::Value to_json_value(const std::vector<Insert>& inserts);
// "type" and the parameters, without "bypass".
json::Value to_json_value(const Effect& effect);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<EqParams> {
  static constexpr std::string_view name = "EqParams";
  static constexpr auto fields = Fields{
      field("hp_hz", &EqParams::hp_hz, defaulted),
      field("low_hz", &EqParams::low_hz, defaulted),
      field("low_db", &EqParams::low_db, defaulted),
      field("mid_hz", &EqParams::mid_hz, defaulted),
      field("mid_db", &EqParams::mid_db, defaulted),
      field("mid_q", &EqParams::mid_q, defaulted),
      field("high_hz", &EqParams::high_hz, defaulted),
      field("high_db", &EqParams::high_db, defaulted),
      field("lp_hz", &EqParams::lp_hz, defaulted),
  };
};

template <>
struct Record<CompressorParams> {
  static constexpr std::string_view name = "CompressorParams";
  static constexpr auto fields = Fields{
      field("threshold_db", &CompressorParams::threshold_db, defaulted),
      field("ratio", &CompressorParams::ratio, defaulted),
      field("attack_ms", &CompressorParams::attack_ms, defaulted),
      field("release_ms", &CompressorParams::release_ms, defaulted),
      field("knee_db", &CompressorParams::knee_db, defaulted),
      field("makeup_db", &CompressorParams::makeup_db, defaulted),
      field("mix", &CompressorParams::mix, defaulted),
      field("sidechain", &CompressorParams::sidechain, defaulted | skip_empty),
  };
};

template <>
struct Record<SaturateParams> {
  static constexpr std::string_view name = "SaturateParams";
  static constexpr auto fields = Fields{
      field("drive_db", &SaturateParams::drive_db, defaulted),
      field("output_db", &SaturateParams::output_db, defaulted),
      field("mix", &SaturateParams::mix, defaulted),
  };
};

template <>
struct Record<DelayParams> {
  static constexpr std::string_view name = "DelayParams";
  static constexpr auto fields = Fields{
      field("beats", &DelayParams::beats, defaulted),
      field("time_ms", &DelayParams::time_ms, defaulted),
      field("feedback", &DelayParams::feedback, defaulted),
      field("damp_hz", &DelayParams::damp_hz, defaulted),
      field("mix", &DelayParams::mix, defaulted),
      field("ping_pong", &DelayParams::ping_pong, defaulted),
  };
};

template <>
struct Record<ReverbParams> {
  static constexpr std::string_view name = "ReverbParams";
  static constexpr auto fields = Fields{
      field("size", &ReverbParams::size, defaulted),
      field("damping", &ReverbParams::damping, defaulted),
      field("predelay_ms", &ReverbParams::predelay_ms, defaulted),
      field("width", &ReverbParams::width, defaulted),
      field("mix", &ReverbParams::mix, defaulted),
  };
};

template <>
struct Record<WidthParams> {
  static constexpr std::string_view name = "WidthParams";
  static constexpr auto fields = Fields{
      field("width", &WidthParams::width, defaulted),
      field("mono_below_hz", &WidthParams::mono_below_hz, defaulted),
  };
};

template <>
struct Record<LimiterParams> {
  static constexpr std::string_view name = "LimiterParams";
  static constexpr auto fields = Fields{
      field("ceiling_db", &LimiterParams::ceiling_db, defaulted),
      field("release_ms", &LimiterParams::release_ms, defaulted),
      field("lookahead_ms", &LimiterParams::lookahead_ms, defaulted),
      field("input_db", &LimiterParams::input_db, defaulted),
  };
};

template <>
struct Record<ClipParams> {
  static constexpr std::string_view name = "ClipParams";
  static constexpr auto fields = Fields{
      field("input_db", &ClipParams::input_db, defaulted),
      field("ceiling_db", &ClipParams::ceiling_db, defaulted),
      field("knee_db", &ClipParams::knee_db, defaulted),
  };
};

template <>
struct Tagged<Effect> {
  static constexpr std::string_view name = "Effect", tag = "type";
  static constexpr std::array<std::string_view, 8> variants = {
      "eq", "compressor", "saturate", "delay", "reverb", "width", "limiter", "clip"};
};

template <>
struct Record<Insert> {
  static constexpr std::string_view name = "Insert";
  static constexpr auto fields = Fields{
      flatten(&Insert::effect),
      field("bypass", &Insert::bypass, defaulted),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<EqParams> : records::FiniteFloats<EqParams> {};
template <>
struct detail::Codec<CompressorParams> : records::FiniteFloats<CompressorParams> {};
template <>
struct detail::Codec<SaturateParams> : records::FiniteFloats<SaturateParams> {};
template <>
struct detail::Codec<DelayParams> : records::FiniteFloats<DelayParams> {};
template <>
struct detail::Codec<ReverbParams> : records::FiniteFloats<ReverbParams> {};
template <>
struct detail::Codec<WidthParams> : records::FiniteFloats<WidthParams> {};
template <>
struct detail::Codec<LimiterParams> : records::FiniteFloats<LimiterParams> {};
template <>
struct detail::Codec<ClipParams> : records::FiniteFloats<ClipParams> {};
// Compiled once, in insert.cpp, with every effect's own.
template <>
struct detail::Codec<Insert> : detail::CompiledCodec<Insert, detail::RecordCodec<Insert>> {};

}  // namespace sorvani::json
