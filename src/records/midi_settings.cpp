#include "records/midi_settings.h"

#include "base/json/body.h"

namespace sorvani {

std::string write_json_pretty(const Settings& settings) {
  return json::write_json_pretty(settings);
}

template <>
json::ReadResult<Settings> read_json_text(std::string_view text) {
  return json::read_json_text<Settings>(text);
}

template <>
json::ReadResult<Settings> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<Settings>(bytes);
}

json::ReadResult<Settings> read_midi_settings_body(std::string_view bytes) {
  return json::read_json_body<Settings>(bytes);
}

json::Value to_json_value(const MidiMap& map) { return json::to_json_value(map); }

}  // namespace sorvani
