// Clips, automation lanes, the reference and sections: how each is read on
// its own terms and written back, and the refusals their Parts name.

#include <gtest/gtest.h>

#include "records/session.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::expect_refusals;
using testing::keys_of;
using testing::refusal;
using Strings = std::vector<std::string>;

// The master's lanes are read straight from the session text.
std::string with_lanes(const std::string& lanes) {
  return R"({"name":"n","sample_rate":1,"tempo":1,"tracks":[],"buses":[],"master":{"automation":[)" +
         lanes + "]}}";
}

std::string with_reference(const std::string& reference) {
  return R"({"name":"n","sample_rate":1,"tempo":1,"tracks":[],"buses":[],"master":{},"reference":)" +
         reference + "}";
}

json::ReadResult<Session> read_text(std::string_view text) {
  return read_json_text<Session>(text);
}

TEST(AutomationForm, LanesReadAndWriteFixedFieldsBeforeTheKind) {
  const std::vector<testing::Rewrite> rows = {
      {R"({"from":0,"to":48000,"kind":"mute"})", R"({"from":0,"to":48000,"kind":"mute"})"},
      {R"({"kind":"gain","db":-3,"to":48000,"from":0})",
       R"({"from":0,"to":48000,"kind":"gain","db":-3.0})"},
      {R"({"from":0,"to":10,"kind":"mute","db":2})", R"({"from":0,"to":10,"kind":"mute"})"},
      {R"({"from":0,"to":10,"kind":1,"db":2})", R"({"from":0,"to":10,"kind":"gain","db":2.0})"},
      {R"({"index":2,"from":5,"to":1,"kind":0,"db":1})",
       R"({"from":5,"to":1,"kind":"insert","index":2})"},
  };
  for (const auto& row : rows) {
    auto read = read_text(with_lanes(row.input));
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value().master.automation[0]), row.written);
  }
}

TEST(AutomationForm, Refusals) {
  expect_refusals(
      {
          {with_lanes(R"({"from":0,"to":10,"kind":"insert"})"), "missing field `index`",
           R"("insert"})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"gain"})"), "missing field `db`",
           R"("gain"})"},
          {with_lanes(R"({"from":0,"to":10})"), "missing field `kind`", R"("to":10})"},
          {with_lanes(R"({"to":10})"), "missing field `from`", R"("to":10})"},
          {with_lanes(R"({"to":10,"kind":"x"})"), "missing field `from`", R"("x"})"},
          {with_lanes(R"({"from":0})"), "missing field `to`", R"("from":0})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"Gain"})"),
           "unknown variant `Gain`, expected one of `insert`, `gain`, `mute`", R"("Gain"})"},
          {with_lanes(R"({"from":0,"to":10,"kind":3})"),
           "invalid value: integer `3`, expected variant index 0 <= i < 3", R"(3})"},
          {with_lanes(R"({"from":0,"to":10,"kind":true})"),
           "invalid type: boolean `true`, expected variant identifier", R"(true})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"gain","kind":"mute"})"),
           "duplicate field `kind`", R"("mute"})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"gain","db":1,"db":2})"),
           "duplicate field `db`", R"(2})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"insert","index":-1})"),
           "invalid value: integer `-1`, expected usize", R"(-1})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"insert","index":1.5})"),
           "invalid type: floating point `1.5`, expected usize", R"(1.5})"},
          {with_lanes(R"({"from":0,"to":10,"kind":"gain","db":"-3"})"),
           "invalid type: string \"-3\", expected f64", R"("-3"})"},
          {with_lanes(R"({"from":-1,"to":10})"), "invalid value: integer `-1`, expected u64",
           "-1"},
          {with_lanes(R"({"from":0,"to":10,"to":11})"), "duplicate field `to`",
           R"(10,"to")"},
          {with_lanes(R"(5)"), "invalid type: integer `5`, expected struct Automation", "[5"},
      },
      read_text);
}

TEST(ReferenceForm, OffsetDefaultsAndArraysNeedEveryOtherValue) {
  auto read = read_text(with_reference(R"({"name":"a","file":"b","frames":1,"channels":2,)"
                                       R"("sample_rate":44100,"x":[]})"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(json::write_json_compact(*read.value().reference),
            R"({"name":"a","file":"b","offset":0,"frames":1,"channels":2,"sample_rate":44100})");
  EXPECT_EQ(keys_of(to_json_value(*read.value().reference)),
            (Strings{"channels", "file", "frames", "name", "offset", "sample_rate"}));
  auto array = read_text(with_reference(R"(["a","b",0,48000,2,44100])"));
  ASSERT_TRUE(array.ok()) << array.error().text();
  EXPECT_EQ(array.value().reference->frames, 48000u);

  expect_refusals(
      {
          {with_reference("[]"), "invalid length 0, expected struct Reference with 6 elements",
           R"("reference":[])"},
          {with_reference(R"(["a"])"),
           "invalid length 1, expected struct Reference with 6 elements", R"("a"])"},
          {with_reference(R"(["a","b"])"),
           "invalid length 3, expected struct Reference with 6 elements", R"("b"])"},
          {with_reference(R"(["a","b",0])"),
           "invalid length 3, expected struct Reference with 6 elements", R"(0])"},
          {with_reference(R"(["a","b",0,1])"),
           "invalid length 4, expected struct Reference with 6 elements", R"(1])"},
          {with_reference(R"(["a","b",0,1,2])"),
           "invalid length 5, expected struct Reference with 6 elements", R"(2])"},
          {with_reference(R"(["a","b",0,1,2,3,4])"), "trailing characters", "3,4"},
          {with_reference(R"({"name":"a","file":"b","frames":1,"sample_rate":1})"),
           "missing field `channels`", R"(1})"},
          {with_reference(R"({"name":"a","file":"b","frames":1,"channels":65536})"),
           "invalid value: integer `65536`, expected u16", "65536"},
          {with_reference(R"({"name":"a","name":"b"})"), "duplicate field `name`",
           R"("a","name")"},
          {with_reference("7"), "invalid type: integer `7`, expected struct Reference", "7"},
      },
      read_text);
}

TEST(SectionForm, SourceDefaultsAndArraysNeedFiveValues) {
  auto sections = read_json_bytes<std::vector<Section>>(
      R"([{"id":"s1","name":"Drop","kind":"whatever","start_bar":16,"end_bar":2,"x":1},)"
      R"(["s2","Drop","drop",16,32],["s3","B","break",0,1,"repeat"]])");
  ASSERT_TRUE(sections.ok()) << sections.error().text();
  EXPECT_EQ(json::write_json_compact(sections.value()),
            R"([{"id":"s1","name":"Drop","kind":"whatever","start_bar":16,"end_bar":2,"source":""},)"
            R"({"id":"s2","name":"Drop","kind":"drop","start_bar":16,"end_bar":32,"source":""},)"
            R"({"id":"s3","name":"B","kind":"break","start_bar":0,"end_bar":1,"source":"repeat"}])");
  json::Value value = to_json_value(sections.value());
  EXPECT_EQ(keys_of(value.as_array()[0]),
            (Strings{"end_bar", "id", "kind", "name", "source", "start_bar"}));

  expect_refusals(
      {
          {"{}", "invalid type: map, expected a sequence at line 1 column 0", ""},
          {"[1]", "invalid type: integer `1`, expected struct Section", "[1"},
          {R"([["s1","Drop","drop",16]])",
           "invalid length 4, expected struct Section with 6 elements", "16]"},
          {R"([{"id":"s","name":"n","start_bar":1,"end_bar":2}])", "missing field `kind`",
           "2}"},
          {R"([{"id":"s","id":"t"}])", "duplicate field `id`", R"("s","id")"},
          {R"([{"id":"s","name":"n","kind":"k","start_bar":4294967296}])",
           "invalid value: integer `4294967296`, expected u32", "4294967296"},
          {"[{\"id\":\"\xc3\"}]", "invalid unicode code point", "\"\xc3\""},
      },
      [](std::string_view text) { return read_json_bytes<std::vector<Section>>(text); });
}

}  // namespace
}  // namespace sorvani
