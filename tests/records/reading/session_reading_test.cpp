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
using testing::expect_refused;
using testing::outcome;

const std::string kHead = R"({"name":"n","sample_rate":48000,"tempo":120,"tracks":[],"buses":[],)";

// A session whose master and optional keys are given.
std::string session(const std::string& master, const std::string& rest = "") {
  return kHead + R"("master":)" + master + rest + "}";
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

json::ReadResult<Session> from_text(std::string_view text) { return read_json_text<Session>(text); }
json::ReadResult<Session> from_body(std::string_view text) { return read_session_body(text); }

TEST(SessionReading, FillsDefaultsInBothReaders) {
  for (auto read : {from_text, from_body}) {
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

    auto bus = read(kHead.substr(0, kHead.find(R"("buses")")) +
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
              from_text);
}

TEST(SessionReading, InsertsTakeTheEffectByNameOrIndex) {
  for (auto read : {from_text, from_body}) {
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

TEST(SessionReading, RefusalsFromText) {
  EXPECT_EQ(outcome(from_text(" \n")), "EOF while parsing a value at line 2 column 0");
  expect_refused(
      {
          {R"({})", "missing field `name`", "{}"},
          {R"({"name":"n","sample_rate":1,"tracks":[],"buses":[]})", "missing field `tempo`",
           "[]}"},
          {R"({"name":"n","tempo":1,"tempo":1})", "duplicate field `tempo`", R"(1,"tempo")"},
          {session("{}", R"(,"tail_seconds":null)"), "invalid type: null, expected f64", "null"},
          {session("{}", R"(,"sections":null)"), "invalid type: null, expected a sequence",
           "null"},
          {with_insert(R"({"bypass":true})"), "missing field `type`", "true}"},
          {with_insert(R"(["eq"])"), "invalid type: sequence, expected struct Insert",
           R"("inserts":[)"},
          {with_insert(R"({"type":8})"),
           "invalid value: integer `8`, expected variant index 0 <= i < 8", "8}"},
          // an insert's effect is judged once the insert has ended
          {with_insert(R"({"type":"eq","type":"eq"})"), "duplicate field `type`",
           R"("eq"})"},
          {with_insert(R"({"type":"eq","bypass":false,"bypass":false})"),
           "duplicate field `bypass`", R"(false,"bypass")"},
          {session(R"({"automation":[{"to":1,"kind":"mute"}]})"), "missing field `from`",
           R"("mute"})"},
          {session(R"({"automation":[{"from":-1}]})"),
           "invalid value: integer `-1`, expected u64", "-1"},
          {session("{}", "} "), "trailing characters", "} }"},
      },
      from_text);
}

TEST(SectionReading, ReadsUncheckedValues) {
  auto read = from_text(with_sections(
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

TEST(SectionReading, Refusals) {
  const std::string head = R"({"id":"s","name":"n","kind":"k",)";
  expect_refused(
      {
          {with_sections(R"([{"id":"s","name":"n","kind":"a","kind":"a"}])"),
           "duplicate field `kind`", R"("a","kind")"},
          {with_sections(R"([{"name":"n","kind":"k","start_bar":1}])"), "missing field `id`",
           "1}"},
          {with_sections(R"([{"name":"n","kind":"k","start_bar":"1","end_bar":2}])"),
           "invalid type: string \"1\", expected u32", R"("1")"},
          {with_sections("[" + head + R"("start_bar":4294967296,"end_bar":1}])"),
           "invalid value: integer `4294967296`, expected u32", "4294967296"},
          {with_sections("[" + head + R"("start_bar":-1,"end_bar":1}])"),
           "invalid value: integer `-1`, expected u32", "-1"},
          {with_sections("[" + head + R"("start_bar":9.0,"end_bar":1}])"),
           "invalid type: floating point `9.0`, expected u32", "9.0"},
          {with_sections("[" + head + R"("start_bar":1,"end_bar":2,"source":null}])"),
           "invalid type: null, expected a string", "null"},
          {with_sections(R"([["s","n","k",1,2,"x",0]])"), "trailing characters", R"("x",0)"},
          {with_sections(R"([["s","n","k",1,2,]])"), "trailing comma", "2,]"},
          {with_sections(R"([["s","n","k",1]])"),
           "invalid length 4, expected struct Section with 6 elements", "1]"},
          {with_sections("[true]"), "invalid type: boolean `true`, expected struct Section",
           "[true"},
      },
      from_text);
}

TEST(ReferenceReading, OffsetDefaultsAndValuesStayUnchecked) {
  for (auto read : {from_text, from_body}) {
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

TEST(ReferenceReading, RefusalsFromText) {
  const std::string head = R"({"name":"r","file":"f",)";
  expect_refused(
      {
          {with_reference("{}"), "missing field `name`", "{}"},
          {with_reference(head + R"("channels":2})"), "missing field `frames`", "2}"},
          {with_reference(head + R"("frames":1,"channels":65536,"sample_rate":1})"),
           "invalid value: integer `65536`, expected u16", "65536"},
          {with_reference(head + R"("sample_rate":-1})"),
           "invalid value: integer `-1`, expected u32", "-1"},
          {with_reference(head + R"("offset":-1})"), "invalid value: integer `-1`, expected u64",
           "-1"},
          {with_reference(head + R"("frames":1.5})"),
           "invalid type: floating point `1.5`, expected u64", "1.5"},
          {with_reference(head + R"("frames":4.0})"),
           "invalid type: floating point `4.0`, expected u64", "4.0"},
          {with_reference(head + R"("frames":"4"})"), "invalid type: string \"4\", expected u64",
           R"("4")"},
          {with_reference(R"({"name":"r","file":"f","file":"f"})"), "duplicate field `file`",
           R"("f","file")"},
          {with_reference(R"("r")"), "invalid type: string \"r\", expected struct Reference",
           R"("r")"},
          {with_reference("true"), "invalid type: boolean `true`, expected struct Reference",
           "true"},
          {with_reference("nul"), "expected ident", "nul}"},
          {kHead + R"("master":{},"reference":nu)", "EOF while parsing a value", "nu"},
      },
      from_text);
}

// A request body names the failing value: a bad value by its key, a missing
// or repeated key at the record that lacks or repeats it.
TEST(SessionReading, BodyErrorsNameThePath) {
  const std::string ref = R"({"name":"r","file":"f",)";
  const std::string section = R"({"id":"s","name":"n","kind":"k","start_bar":1,"end_bar":2})";
  expect_refused(
      {
          {with_reference(ref + R"("frames":1.5})"),
           "reference.frames: invalid type: floating point `1.5`, expected u64", "1.5"},
          {with_reference(ref + R"("channels":2})"), "reference: missing field `frames`", "2}"},
          {with_reference(ref + R"("file":"g"})"), "reference: duplicate field `file`",
           R"("f","file")"},
          {with_reference("7"), "reference: invalid type: integer `7`, expected struct Reference",
           "7"},
          {with_sections("[" + section + "," + section +
                         R"(,{"id":"s","name":"n","kind":"k","start_bar":1}])"),
           "sections[2]: missing field `end_bar`", "1}"},
          {with_sections(R"([["s","n","k",1,"2"]])"),
           "sections[0][4]: invalid type: string \"2\", expected u32", R"("2")"},
          {with_insert(R"({"type":"eq"},{"bypass":true})"),
           "master.inserts[1]: missing field `type`", "true}"},
          {session(R"({"gain_db":"loud"})"),
           "master.gain_db: invalid type: string \"loud\", expected f64", R"("loud")"},
          {kHead.substr(0, kHead.find(R"("tracks")")) + R"("tracks":[5]})",
           "tracks[0]: invalid type: integer `5`, expected struct Track", "[5"},
          {kHead.substr(0, kHead.find(R"("buses")")) + R"("buses":[{"id":"b","name":"B"}]})",
           "buses[0]: missing field `colour`", R"("B"})"},
          {R"(["n",48000,120,[],[],{},4,{"name":"r"}])", "[7]: missing field `file`",
           R"("r"})"},
          {R"({"name":"n","sample_rate":48000.0})",
           "sample_rate: invalid type: floating point `48000.0`, expected u32", "48000.0"},
          {R"({"name":"n","name":"n"})", "duplicate field `name`", R"("n","name")"},
      },
      from_body);
}

}  // namespace
}  // namespace sorvani
