// Reading a session document back: session.json text and the session
// request body accept the same documents; the body's errors also name the
// path of the failing value. Sections and the reference are read here as
// the session holds them.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/record_reads.h"
#include "records/project_bodies.h"
#include "records/session.h"

namespace sorvani {
namespace {

using testing::expect_read;
using testing::outcome;

const std::string kSessionHead = R"({"name":"n","sample_rate":48000,"tempo":120,"tracks":[],"buses":[],)";

// A session whose master and optional keys are given.
std::string session(const std::string& master, const std::string& rest = "") {
  return kSessionHead + R"("master":)" + master + rest + "}";
}
std::string with_reference(const std::string& reference) {
  return session("{}", R"(,"reference":)" + reference);
}
std::string with_sections(const std::string& sections) {
  return session("{}", R"(,"sections":)" + sections);
}
std::string with_insert(const std::string& insert) {
  return session(R"({"inserts":[)" + insert + "]}");
}

json::ReadResult<Session> session_from_text(std::string_view text) { return read_json_text<Session>(text); }
json::ReadResult<Session> session_from_body(std::string_view text) { return read_session_body(text); }

TEST(SessionReading, FillsDefaultsInBothReaders) {
  for (auto read : {session_from_text, session_from_body}) {
    auto plain = read(session("{}"));
    ASSERT_TRUE(plain.ok()) << outcome(plain);
    EXPECT_EQ(plain.value().tail_seconds, 4.0);
    EXPECT_FALSE(plain.value().reference.has_value());
    EXPECT_TRUE(plain.value().sections.empty());
    const Strip& master = plain.value().master;
    EXPECT_EQ(master.gain_db, 0.0);
    EXPECT_EQ(master.pan, 0.0);
    EXPECT_FALSE(master.mute || master.solo);
    EXPECT_TRUE(master.inserts.empty() && master.automation.empty());

    auto given = read(session("[-6.0]", R"(,"tail_seconds":8,"reference":null)"));
    ASSERT_TRUE(given.ok()) << outcome(given);
    EXPECT_EQ(given.value().master.gain_db, -6.0);
    EXPECT_EQ(given.value().master.pan, 0.0);
    EXPECT_EQ(given.value().tail_seconds, 8.0);
    EXPECT_FALSE(given.value().reference.has_value());

    auto six = read(R"(["n",44100,90.5,[],[],{}])");
    ASSERT_TRUE(six.ok()) << outcome(six);
    EXPECT_EQ(six.value().sample_rate, 44100u);
    EXPECT_EQ(six.value().tail_seconds, 4.0);

    auto bus = read(kSessionHead.substr(0, kSessionHead.find(R"("buses")")) +
                    R"("buses":[{"id":"b","name":"B","colour":"#fff"}],"master":{}})");
    ASSERT_TRUE(bus.ok()) << outcome(bus);
    ASSERT_EQ(bus.value().buses.size(), 1u);
    EXPECT_EQ(bus.value().buses[0].strip.gain_db, 0.0);
    EXPECT_TRUE(bus.value().buses[0].strip.inserts.empty());
  }
}

TEST(SessionReading, SkipsUnknownKeysWhateverTheyHold) {
  const std::string deep = std::string(200, '[') + "{}" + std::string(200, ']');
  expect_read({session("{}", R"(,"extra":)" + deep),
               session(R"({"x":{"a":[1,{"b":null}]}})", R"(,"y":"z","y":"z")"),
               with_reference(R"({"name":"r","file":"f","frames":1,"channels":2,)"
                              R"("sample_rate":1,"path":[{"a":1}]})")},
              session_from_text);
}

TEST(SessionReading, InsertsTakeTheEffectByNameOrIndex) {
  for (auto read : {session_from_text, session_from_body}) {
    auto by_index = read(with_insert(R"({"type":1},{"ratio":2,"type":"compressor","bypass":true})"));
    ASSERT_TRUE(by_index.ok()) << outcome(by_index);
    const auto& inserts = by_index.value().master.inserts;
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<CompressorParams>(inserts[0].effect));
    EXPECT_FALSE(inserts[0].bypass);
    EXPECT_EQ(std::get<CompressorParams>(inserts[1].effect).ratio, 2.0);
    EXPECT_TRUE(inserts[1].bypass);
  }
}

TEST(SectionReading, ReadsUncheckedValues) {
  auto read = session_from_text(with_sections(
      R"([{"id":"s","name":"A","kind":"drop","start_bar":4294967295,"end_bar":0,"colour":"x"},)"
      R"(["s","B","anything",3,1],["t","","",0,0,"stems"]])"));
  ASSERT_TRUE(read.ok()) << outcome(read);
  const auto& sections = read.value().sections;
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].start_bar, 4294967295u);
  EXPECT_EQ(sections[0].source, "");
  EXPECT_EQ(sections[1].id, "s");
  EXPECT_EQ(sections[1].end_bar, 1u);
  EXPECT_EQ(sections[2].source, "stems");
}

TEST(ReferenceReading, OffsetDefaultsAndValuesStayUnchecked) {
  for (auto read : {session_from_text, session_from_body}) {
    auto plain = read(with_reference(
        R"({"name":"r","file":"f.wav","frames":10,"channels":2,"sample_rate":44100})"));
    ASSERT_TRUE(plain.ok()) << outcome(plain);
    ASSERT_TRUE(plain.value().reference.has_value());
    EXPECT_EQ(plain.value().reference->offset, 0u);

    auto offset = read(with_reference(
        R"({"name":"r","file":"f.wav","offset":48000,"frames":10,"channels":2,"sample_rate":1})"));
    ASSERT_TRUE(offset.ok()) << outcome(offset);
    EXPECT_EQ(offset.value().reference->offset, 48000u);
    EXPECT_EQ(offset.value().reference->sample_rate, 1u);
  }
}

// Refusals of session.json and of the session request body: the cases
// under cases/session-text and cases/session-body.
SORVANI_TEXT_CASES(SessionTextRefusals, "tests/records/reading/cases/session-text",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, session_from_text); });

SORVANI_TEXT_CASES(SessionBodyRefusals, "tests/records/reading/cases/session-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, session_from_body); });

}  // namespace
}  // namespace sorvani
