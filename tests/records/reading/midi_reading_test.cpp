// The MIDI settings body of the settings route and the same form in
// midi.json: every field has a default, every number is read as 0 to 255
// (the route keeps them to the MIDI ranges afterwards).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "support/record_reads.h"
#include "records/midi_settings.h"

namespace sorvani {
namespace {

using testing::outcome;

json::ReadResult<Settings> settings_from_body(std::string_view bytes) {
  return read_midi_settings_body(bytes);
}
json::ReadResult<Settings> settings_from_file(std::string_view text) {
  return read_json_text<Settings>(text);
}

// The map's fields as one comparable tuple.
auto fields_of(const MidiMap& m) {
  return std::tuple{m.gain,         m.high,     m.mid,   m.low,   m.filter, m.playing_note,
                    m.hold_note,    m.section_notes,     m.controls, m.notes, m.clock,
                    m.first_channel};
}

MidiMap changed(void (*change)(MidiMap&)) {
  MidiMap map;
  change(map);
  return map;
}

TEST(MidiSettingsReading, AbsentFieldsTakeTheirDefaults) {
  const MidiMap standard;
  EXPECT_EQ(fields_of(standard),
            fields_of(MidiMap{7, 16, 17, 18, 19, 60, 61, {36, 37, 38, 39, 40}, true, true, true, 1}));
  struct Row {
    std::string input;
    std::optional<std::string> port;
    MidiMap map;
  };
  const std::vector<Row> rows = {
      {"{}", std::nullopt, standard},
      {R"({"port":null})", std::nullopt, standard},
      {"[]", std::nullopt, standard},
      {R"({"port":"Deck A","map":{}})", "Deck A", standard},
      {R"(["Deck A"])", "Deck A", standard},
      {R"({"map":{"clock":false}})", std::nullopt,
       changed([](MidiMap& m) { m.clock = false; })},
      {R"({"map":[1,2]})", std::nullopt, changed([](MidiMap& m) { m.gain = 1, m.high = 2; })},
      {R"([null,[1,2,3,4,5,6,7,[0,1,2,3,255],false,false,false,0]])", std::nullopt,
       MidiMap{1, 2, 3, 4, 5, 6, 7, {0, 1, 2, 3, 255}, false, false, false, 0}},
      // the route refuses these afterwards, the reader does not
      {R"({"map":{"gain":200,"first_channel":0}})", std::nullopt,
       changed([](MidiMap& m) { m.gain = 200, m.first_channel = 0; })},
      {R"({"map":{"extra":{"a":[1,{"b":[]}]},"mid":9},"other":[true]})", std::nullopt,
       changed([](MidiMap& m) { m.mid = 9; })},
  };
  for (auto read : {settings_from_body, settings_from_file}) {
    for (const Row& row : rows) {
      auto settings = read(row.input);
      ASSERT_TRUE(settings.ok()) << row.input << ": " << outcome(settings);
      EXPECT_EQ(settings.value().port, row.port) << row.input;
      EXPECT_EQ(fields_of(settings.value().map), fields_of(row.map)) << row.input;
    }
  }
}

// Refusals of the settings body, whose errors name the path: the cases under
// cases/midi-settings-body.
SORVANI_TEXT_CASES(MidiSettingsBodyRefusals, "tests/records/reading/cases/midi-settings-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, settings_from_body); });

}  // namespace
}  // namespace sorvani
