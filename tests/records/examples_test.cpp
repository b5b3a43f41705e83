// Sound example notes and the examples list entries.

#include <gtest/gtest.h>

#include "records/examples.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture;

// The pretty fixture serves as both input and expected output, so the round trip must match it
// byte for byte, including key order and the way numbers are spelled. The same value is then
// written compactly against a second fixture, which ties the two files together: a change to one
// needs the matching change in the other.
TEST(ExampleNotesForm, FixtureReadsAndWritesBack) {
  const std::string pretty = fixture("example.notes.json");
  auto read = read_json_bytes<Notes>(pretty);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_pretty(read.value()), pretty);
  EXPECT_EQ(json::write_json_compact(read.value()), fixture("example.notes.compact.json"));
}

// The first row drops the unknown member "x" and fills the absent lists with []. In the second the
// notes are an array read by position, and the four-element region ["r",0,1,"l"] gains alone false
// and an empty note. Its hits mix array and object entries in one list. Whole seconds come back as
// 1.0, while sample_rate and channels stay integers.
TEST(ExampleNotesForm, DefaultsOfListsAndMarks) {
  const std::vector<testing::Rewrite> rows = {
      {R"({"name":"n","original":"o.wav","seconds":1,"sample_rate":44100,"channels":2,"x":1})",
       R"({"name":"n","original":"o.wav","seconds":1.0,"sample_rate":44100,"channels":2,)"
       R"("regions":[],"hits":[]})"},
      {R"(["n","o",1,2,3,[["r",0,1,"l"]],[[0.5,"kick"],{"t":1,"label":"hat"}]])",
       R"({"name":"n","original":"o","seconds":1.0,"sample_rate":2,"channels":3,)"
       R"("regions":[{"id":"r","start":0.0,"end":1.0,"label":"l","alone":false,"note":""}],)"
       R"("hits":[{"t":0.5,"label":"kick","suggested":false},)"
       R"({"t":1.0,"label":"hat","suggested":false}]})"},
  };
  for (const auto& row : rows) {
    auto read = read_json_bytes<Notes>(row.input);
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value()), row.written);
  }
}

// Refusals of a notes file: the cases under cases/notes-bytes.
SORVANI_TEXT_CASES(NotesRefusals, "tests/records/cases/notes-bytes", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_bytes<Notes>(text); });
});

// The slug and the members of the notes are written side by side in one object, not with the notes
// nested under a key of their own.
TEST(ExampleListForm, EntriesWriteTheSlugThenTheNotes) {
  Notes notes;
  notes.name = "n";
  notes.original = "o.wav";
  notes.seconds = 2.5;
  notes.sample_rate = 48000;
  notes.channels = 1;
  notes.regions.push_back({"r", 0.0, 1.0, "intro", false, "x"});
  notes.hits.push_back({0.25, "snare", true});
  EXPECT_EQ(write_json_reply(std::vector<ExampleEntry>{{"a", notes}}),
            R"([{"slug":"a","name":"n","original":"o.wav","seconds":2.5,"sample_rate":48000,)"
            R"("channels":1,"regions":[{"id":"r","start":0.0,"end":1.0,"label":"intro",)"
            R"("alone":false,"note":"x"}],"hits":[{"t":0.25,"label":"snare","suggested":true}]}])");
  EXPECT_EQ(write_json_reply(std::vector<ExampleEntry>{}), "[]");
}

}  // namespace
}  // namespace sorvani
