#include "records/analysis_json.h"

#include "base/json/compiled_codec.h"

template struct sorvani::json::detail::CompiledCodec<sorvani::Analysis,
                                                     sorvani::records::FiniteFloats<sorvani::Analysis>>;

namespace sorvani {

std::string write_json_pretty(const Analysis& analysis) {
  return json::write_json_pretty(analysis);
}

std::string write_json_compact(const Analysis& analysis) {
  return json::write_json_compact(analysis);
}

json::Value to_json_value(const Analysis& analysis) { return json::to_json_value(analysis); }

json::Value to_json_value(const BandProfile& profile) { return json::to_json_value(profile); }

json::Value band_centres_value() {
  json::Value::Array centres(kBandCentres.begin(), kBandCentres.end());
  return json::Value(std::move(centres));
}

template <>
json::ReadResult<Analysis> read_json_text(std::string_view text) {
  return json::read_json_text<Analysis>(text);
}

// Read as the buffered value of a live message, whose array forms report
// extra values as "expected N elements in sequence".
template <>
json::ReadResult<Analysis> read_json_value(const json::Value& value) {
  json::ReadState state;
  json::ContentReader reader{&state, false};
  Analysis out;
  if (!json::detail::Codec<Analysis>::read(reader, json::content_from_value(value), out)) {
    return std::move(state.error());
  }
  return out;
}

template <>
json::ReadResult<std::vector<Marker>> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<std::vector<Marker>>(bytes);
}

}  // namespace sorvani
