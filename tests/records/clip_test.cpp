// Clips, automation lanes, the reference and sections: how each is read on
// its own terms and written back, and the refusals their Parts name.

#include <gtest/gtest.h>

#include "records/session.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::keys_of;
using testing::refusal;
using Strings = std::vector<std::string>;

// The master's lanes are read straight from the session text.
std::string with_lanes(const std::string& lanes) {
  // The lanes are pasted inside the brackets as they are, so the caller passes JSON objects,
  // separated by commas if there are several. The rest is a small session that reads without
  // error, leaving the lanes as the only thing under test.
  return R"({"name":"n","sample_rate":1,"tempo":1,"tracks":[],"buses":[],"master":{"automation":[)" +
         lanes + "]}}";
}

// The reference is pasted after its key and must be one whole JSON value, either an object or an
// array.
std::string with_reference(const std::string& reference) {
  return R"({"name":"n","sample_rate":1,"tempo":1,"tracks":[],"buses":[],"master":{},"reference":)" +
         reference + "}";
}

json::ReadResult<Session> read_text(std::string_view text) {
  return read_json_text<Session>(text);
}

TEST(AutomationForm, LanesReadAndWriteFixedFieldsBeforeTheKind) {
  // A kind may be a name or a number, 0 for insert and 1 for gain, and is always written as its
  // name. Only the field belonging to the kind survives: db is dropped from a mute and an insert,
  // index stays with an insert. Keys may come in any order, and a lane from 5 to 1 is kept as it
  // stands.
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

TEST(ReferenceForm, OffsetDefaultsAndArraysNeedEveryOtherValue) {
  // Without an offset the object reads as 0, and the unknown x is skipped.
  auto read = read_text(with_reference(R"({"name":"a","file":"b","frames":1,"channels":2,)"
                                       R"("sample_rate":44100,"x":[]})"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(json::write_json_compact(*read.value().reference),
            R"({"name":"a","file":"b","offset":0,"frames":1,"channels":2,"sample_rate":44100})");
  EXPECT_EQ(keys_of(to_json_value(*read.value().reference)),
            (Strings{"channels", "file", "frames", "name", "offset", "sample_rate"}));
  // An array has no names to show which value is absent, so the offset is given here in its place,
  // third. Frames reading as 48000 shows that the positions line up.
  auto array = read_text(with_reference(R"(["a","b",0,48000,2,44100])"));
  ASSERT_TRUE(array.ok()) << array.error().text();
  EXPECT_EQ(array.value().reference->frames, 48000u);
}

TEST(SectionForm, SourceDefaultsAndArraysNeedFiveValues) {
  // Source may be left out of both forms: an array of five values ends before it and a sixth fills
  // it. An unknown kind and an end bar before the start bar are kept unchanged, so reading does
  // not check either.
  auto sections = read_json_bytes<std::vector<Section>>(
      R"([{"id":"s1","name":"Drop","kind":"whatever","start_bar":16,"end_bar":2,"x":1},)"
      R"(["s2","Drop","drop",16,32],["s3","B","break",0,1,"repeat"]])");
  ASSERT_TRUE(sections.ok()) << sections.error().text();
  EXPECT_EQ(json::write_json_compact(sections.value()),
            R"([{"id":"s1","name":"Drop","kind":"whatever","start_bar":16,"end_bar":2,"source":""},)"
            R"({"id":"s2","name":"Drop","kind":"drop","start_bar":16,"end_bar":32,"source":""},)"
            R"({"id":"s3","name":"B","kind":"break","start_bar":0,"end_bar":1,"source":"repeat"}])");
  // The value form sorts the keys, while the text above keeps the record's order.
  json::Value value = to_json_value(sections.value());
  EXPECT_EQ(keys_of(value.as_array()[0]),
            (Strings{"end_bar", "id", "kind", "name", "source", "start_bar"}));
}

// Refusals of a list of sections: the cases under cases/sections-bytes.
SORVANI_TEXT_CASES(SectionListRefusals, "tests/records/cases/sections-bytes", [](const testing::TextCase& c) {
  // The list is read from bytes on its own, not as part of a session.
  return testing::refusal_outputs(
      c, [](std::string_view text) { return read_json_bytes<std::vector<Section>>(text); });
});

}  // namespace
}  // namespace sorvani
