// MIDI settings (midi.json): every map field and its default, the short
// arrays that fill in defaults, and what the reader refuses.

#include <gtest/gtest.h>

#include "records/midi_settings.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture;
using testing::keys_of;
using Strings = std::vector<std::string>;

// The rows below cut this text by position, so its start matters. {"gain":7 takes 9 characters,
// and ,"high":16 another 10, so substr(9) begins at the comma before high and substr(19) at the
// comma before mid. A new default of another length, or a new order of these members, moves both
// offsets.
const std::string kDefaultMap =
    R"({"gain":7,"high":16,"mid":17,"low":18,"filter":19,"playing_note":60,"hold_note":61,)"
    R"("section_notes":[36,37,38,39,40],"controls":true,"notes":true,"clock":true,)"
    R"("first_channel":1})";

// The pretty file goes through the text reader and the compact one through the bytes reader, so
// both ways in are covered.
TEST(MidiSettingsForm, FixtureReadsAndWritesBack) {
  const std::string pretty = fixture("midi.json");
  auto read = read_json_text<Settings>(pretty);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_pretty(read.value()), pretty);
  auto bytes = read_json_bytes<Settings>(fixture("midi.compact.json"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(json::write_json_compact(bytes.value()), fixture("midi.compact.json"));
}

TEST(MidiSettingsForm, AbsentFieldsTakeTheirDefaults) {
  // An empty object and an empty array both give the full defaults. Defaults are filled in per
  // member, not per map: [1,2] sets gain and high and leaves the other ten alone. Unknown members
  // are dropped, and a gain of 200 is kept as given.
  const std::vector<testing::Rewrite> rows = {
      {"{}", R"({"port":null,"map":)" + kDefaultMap + "}"},
      {"[]", R"({"port":null,"map":)" + kDefaultMap + "}"},
      {R"({"port":null,"map":{"gain":11,"other":[1]}})",
       R"({"port":null,"map":)" + std::string(R"({"gain":11)") + kDefaultMap.substr(9) + "}"},
      {R"(["p",[1,2]])",
       R"({"port":"p","map":{"gain":1,"high":2)" + kDefaultMap.substr(19) + "}"},
      {R"({"map":{"gain":200}})",
       R"({"port":null,"map":{"gain":200)" + kDefaultMap.substr(9) + "}"},
  };
  for (const auto& row : rows) {
    auto read = read_json_bytes<Settings>(row.input);
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value()), row.written) << row.input;
  }
}

// The value form sorts the map's keys, so clock comes first here, while the written form starts
// with gain.
TEST(MidiSettingsForm, MapValue) {
  json::Value map = to_json_value(MidiMap{});
  EXPECT_EQ(keys_of(map), (Strings{"clock", "controls", "filter", "first_channel", "gain",
                                   "high", "hold_note", "low", "mid", "notes", "playing_note",
                                   "section_notes"}));
  EXPECT_EQ(json::write_value_compact(*map.find("section_notes")), "[36,37,38,39,40]");
}

// Refusals of midi.json: the cases under cases/midi-settings-text.
SORVANI_TEXT_CASES(MidiSettingsRefusals, "tests/records/cases/midi-settings-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<Settings>(text); });
});

}  // namespace
}  // namespace sorvani
