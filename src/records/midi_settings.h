#pragma once
// The MIDI settings of a playing live set (midi.json): the output port and
// the map from decks and sections to controller numbers, notes and clock.
// Every field may be absent on reading and takes its default; the reader
// takes 0 to 255 for every number, the settings route then keeps them to
// the MIDI ranges.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"
#include "records/operations.h"

namespace sorvani {

struct MidiMap {
  std::uint8_t gain = 7;
  std::uint8_t high = 16;
  std::uint8_t mid = 17;
  std::uint8_t low = 18;
  std::uint8_t filter = 19;
  std::uint8_t playing_note = 60;
  std::uint8_t hold_note = 61;
  // intro, build, drop, break, outro
  std::array<std::uint8_t, 5> section_notes = {36, 37, 38, 39, 40};
  bool controls = true;
  bool notes = true;
  bool clock = true;
  std::uint8_t first_channel = 1;  // from 1; later decks take the next, 16 wraps to 1
};

struct Settings {
  std::optional<std::string> port;  // none: MIDI out is off; written as null
  MidiMap map;
};

std::string write_json_pretty(const Settings& settings);
template <>
json::ReadResult<Settings> read_json_text(std::string_view text);
template <>
json::ReadResult<Settings> read_json_bytes(std::string_view bytes);
// The settings route's body: as the file, but an error also names the path
// of the failing value ("map.gain: ...").
json::ReadResult<Settings> read_midi_settings_body(std::string_view bytes);
// The "map" of the MIDI status reply.
json::Value to_json_value(const MidiMap& map);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<MidiMap> {
  static constexpr std::string_view name = "MidiMap";
  static constexpr auto fields = Fields{
      field("gain", &MidiMap::gain, defaulted),
      field("high", &MidiMap::high, defaulted),
      field("mid", &MidiMap::mid, defaulted),
      field("low", &MidiMap::low, defaulted),
      field("filter", &MidiMap::filter, defaulted),
      field("playing_note", &MidiMap::playing_note, defaulted),
      field("hold_note", &MidiMap::hold_note, defaulted),
      field("section_notes", &MidiMap::section_notes, defaulted),
      field("controls", &MidiMap::controls, defaulted),
      field("notes", &MidiMap::notes, defaulted),
      field("clock", &MidiMap::clock, defaulted),
      field("first_channel", &MidiMap::first_channel, defaulted),
  };
};

template <>
struct Record<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = Fields{
      field("port", &Settings::port, defaulted),
      field("map", &Settings::map, defaulted),
  };
};

}  // namespace sorvani::json
