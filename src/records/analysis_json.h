#pragma once
// The JSON forms of a track's analysis (records/analysis.h) and of the band
// profiles the sound replies carry. Every key is written; only "edited" may
// be absent on reading. A non-finite float is written as null and does not
// read back, so the analysis keeps its figures finite before they are stored.

#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/number_text.h"
#include "base/json/record.h"
#include "records/analysis.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

// A sound's third-octave band levels (relative to the loudest band, one per
// centre of kBandCentres) and its level figures. Only ever sent as a value.
struct BandProfile {
  std::vector<double> bands;
  double rms_db = 0.0;
  double peak_db = 0.0;
  double crest_db = 0.0;
  double width = 0.0;
  double centroid_hz = 0.0;
  double seconds = 0.0;
};

inline constexpr std::array<double, 29> kBandCentres = {
    25.0,   31.5,   40.0,   50.0,   63.0,   80.0,   100.0,  125.0,  160.0,  200.0,
    250.0,  315.0,  400.0,  500.0,  630.0,  800.0,  1000.0, 1250.0, 1600.0, 2000.0,
    2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0, 16000.0};

// Inside set.json (pretty) and the analyse command's lines (compact).
std::string write_json_pretty(const Analysis& analysis);
std::string write_json_compact(const Analysis& analysis);
json::Value to_json_value(const Analysis& analysis);
json::Value to_json_value(const BandProfile& profile);
// The centres above as an array of floats, sent beside profiles as "bands".
json::Value band_centres_value();

template <>
json::ReadResult<Analysis> read_json_text(std::string_view text);
template <>
json::ReadResult<Analysis> read_json_value(const json::Value& value);
// The markers of the track edit route's body.
template <>
json::ReadResult<std::vector<Marker>> read_json_bytes(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Key> {
  static constexpr std::string_view name = "Key";
  static constexpr auto fields = Fields{
      field("name", &Key::name),
      field("camelot", &Key::camelot),
      field("confidence", &Key::confidence),
  };
};

template <>
struct Record<Marker> {
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields = Fields{
      field("id", &Marker::id),
      field("kind", &Marker::kind),
      field("group", &Marker::group),
      field("start_bar", &Marker::start_bar),
      field("end_bar", &Marker::end_bar),
  };
};

template <>
struct Record<BarLevel> {
  static constexpr std::string_view name = "BarLevel";
  static constexpr auto fields = Fields{
      field("rms_db", &BarLevel::rms_db),
      field("low", &BarLevel::low),
  };
};

template <>
struct Record<Analysis> {
  static constexpr std::string_view name = "Analysis";
  static constexpr auto fields = Fields{
      field("version", &Analysis::version),
      field("seconds", &Analysis::seconds),
      field("tempo", &Analysis::tempo),
      field("first_beat", &Analysis::first_beat),
      field("grid_strength", &Analysis::grid_strength),
      field("key", &Analysis::key),
      field("markers", &Analysis::markers),
      field("bars", &Analysis::bars),
      field("edited", &Analysis::edited, defaulted),
  };
};

template <>
struct Record<BandProfile> {
  static constexpr std::string_view name = "BandProfile";
  static constexpr auto fields = Fields{
      field("bands", &BandProfile::bands),
      field("rms_db", &BandProfile::rms_db),
      field("peak_db", &BandProfile::peak_db),
      field("crest_db", &BandProfile::crest_db),
      field("width", &BandProfile::width),
      field("centroid_hz", &BandProfile::centroid_hz),
      field("seconds", &BandProfile::seconds),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<Key> : records::FiniteFloats<Key> {};
// A bar level's floats go into values with the digits of their 32-bit
// text, so every reply and every copy made from one (a guest's record)
// writes a bar as set.json and record.json do: -25.019299, never
// -25.019298553466797.
template <>
struct detail::Codec<BarLevel> : records::FiniteFloats<BarLevel> {
  static Value to_value(const BarLevel& bar) {
    Value::Object members;
    apply_fields(
        [&](const auto&... spec) {
          (members.insert_or_assign(std::string(spec.key), Value(f32_as_decimal(bar.*spec.member))), ...);
        },
        Record<BarLevel>::fields);
    return Value(std::move(members));
  }
};
// Compiled once, in analysis_json.cpp, with its markers', key's and bars' own.
template <>
struct detail::Codec<Analysis> : detail::CompiledCodec<Analysis, records::FiniteFloats<Analysis>> {};

}  // namespace sorvani::json
