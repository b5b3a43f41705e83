// The session document: its fixture read and written again, the orders of
// its value form, what reading fills in or drops, and what it refuses.

#include <gtest/gtest.h>

#include "records/session.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture;
using testing::keys_of;
using testing::refusal;
using Strings = std::vector<std::string>;

// Left without its closing brace so that track() can append more members before it closes the
// object.
const std::string kTrackHead =
    R"({"id":"t","name":"T","file":"t.wav","role":"drums","colour":"#000000",)"
    R"("offset":0,"frames":10,"channels":2,"bus":"b")";

// Any `more` has to start with its own comma, as in `,"clips":[]`, because it is joined straight
// onto the last member of the head.
std::string track(const std::string& more = "") { return kTrackHead + more + "}"; }

// Splices its arguments in as raw JSON: tracks and buses are the insides of arrays, master is a
// whole value, and rest follows master and so must begin with a comma. With tracks empty and the
// others left out it gives a session holding empty lists and a master of {}.
std::string session_text(const std::string& tracks, const std::string& buses = "",
                         const std::string& master = "{}", const std::string& rest = "") {
  return R"({"name":"n","sample_rate":48000,"tempo":120,"tracks":[)" + tracks +
         R"(],"buses":[)" + buses + R"(],"master":)" + master + rest + "}";
}

// Being a plain function with the record type fixed, this can be passed by name to the refusal
// runner, which needs the result with its error and not an unwrapped session.
json::ReadResult<Session> read_session_text(std::string_view text) {
  return read_json_text<Session>(text);
}

TEST(SessionForm, FixtureReadsAndWritesBackByteForByte) {
  const std::string pretty = fixture("session.json");
  auto from_pretty = read_json_text<Session>(pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.error().text();
  EXPECT_EQ(write_json_pretty(from_pretty.value()), pretty);

  const std::string compact = fixture("session.compact.json");
  // The compact fixture goes through the byte reader, the pretty one through the text reader, so
  // both ways in are covered by a round trip.
  auto from_compact = read_json_bytes<Session>(compact);
  ASSERT_TRUE(from_compact.ok()) << from_compact.error().text();
  EXPECT_EQ(write_json_compact(from_compact.value()), compact);
  EXPECT_EQ(write_json_reply(from_compact.value()), compact);
  // Ties the two fixtures together: they hold the same session, so a change to one must be made in
  // the other as well.
  EXPECT_EQ(write_json_compact(from_pretty.value()), compact);
}

TEST(SessionForm, FixtureHoldsWhatItSays) {
  auto read = read_json_text<Session>(fixture("session.json"));
  ASSERT_TRUE(read.ok());
  const Session& s = read.value();
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].name, "Kick \"808\"");
  // The largest 64-bit start position; reading it through a double would round it and lose the
  // exact frame.
  EXPECT_EQ(s.tracks[0].clips[1].start, 18446744073709551615u);
  EXPECT_TRUE(s.tracks[0].strip.solo);
  // std::get throws when the variant holds another alternative, so each of these lines also checks
  // that "kind" picked the right lane or effect type.
  EXPECT_DOUBLE_EQ(std::get<GainLane>(s.tracks[0].strip.automation[0].change).db, -6.0);
  EXPECT_EQ(std::get<InsertLane>(s.tracks[0].strip.automation[2].change).index, 1u);
  EXPECT_EQ(std::get<CompressorParams>(s.buses[0].strip.inserts[0].effect).sidechain,
            (Strings{"kick", "bass"}));
  EXPECT_FALSE(std::get<DelayParams>(s.buses[0].strip.inserts[1].effect).ping_pong);
  EXPECT_TRUE(s.tracks[0].strip.inserts[1].bypass);
  // 2.5e20 lies above the 64-bit integer range, so this checks that a large gain is kept as a
  // float.
  EXPECT_DOUBLE_EQ(std::get<LimiterParams>(s.master.inserts[3].effect).input_db, 2.5e20);
  ASSERT_TRUE(s.reference.has_value());
  EXPECT_EQ(s.reference->offset, 24000u);
  EXPECT_EQ(s.sections[1].name, "Drop ✦");
  EXPECT_DOUBLE_EQ(s.tail_seconds, 2.5);
}

TEST(SessionForm, ValueShowsKeysInByteOrder) {
  auto read = read_json_text<Session>(fixture("session.json"));
  ASSERT_TRUE(read.ok());
  json::Value value = to_json_value(read.value());
  // Sorted order belongs to the value form alone; the text writers put "name" first and "master"
  // after the buses.
  EXPECT_EQ(keys_of(value), (Strings{"buses", "master", "name", "reference", "sample_rate",
                                     "sections", "tail_seconds", "tempo", "tracks"}));
  const json::Value& kick = value.find("tracks")->as_array()[0];
  // In the record the gain, pan and inserts sit in a strip member, yet no "strip" key appears: the
  // strip's keys are merged among the track's own and sorted with them.
  EXPECT_EQ(keys_of(kick),
            (Strings{"automation", "bus", "channels", "clips", "colour", "file", "frames",
                     "gain_db", "id", "inserts", "mute", "name", "offset", "pan", "role",
                     "solo"}));
  const json::Value& pad = value.find("tracks")->as_array()[1];
  // Unlike the first track, this one shows neither "automation" nor "clips", so code using the
  // value must expect both keys to be absent.
  EXPECT_EQ(keys_of(pad), (Strings{"bus", "channels", "colour", "file", "frames", "gain_db",
                                   "id", "inserts", "mute", "name", "offset", "pan", "role",
                                   "solo"}));
  EXPECT_EQ(keys_of(*value.find("master")),
            (Strings{"automation", "gain_db", "inserts", "mute", "pan", "solo"}));
  const auto& lanes = kick.find("automation")->as_array();
  // A lane's own fields lie flat beside "from", "kind" and "to": the gain lane adds "db", the
  // insert lane adds "index", and the lane between them adds nothing.
  EXPECT_EQ(keys_of(lanes[0]), (Strings{"db", "from", "kind", "to"}));
  EXPECT_EQ(keys_of(lanes[1]), (Strings{"from", "kind", "to"}));
  EXPECT_EQ(keys_of(lanes[2]), (Strings{"from", "index", "kind", "to"}));
  EXPECT_EQ(keys_of(kick.find("clips")->as_array()[0]), (Strings{"length", "source", "start"}));
  EXPECT_EQ(keys_of(*value.find("reference")),
            (Strings{"channels", "file", "frames", "name", "offset", "sample_rate"}));
  EXPECT_EQ(keys_of(value.find("sections")->as_array()[0]),
            (Strings{"end_bar", "id", "kind", "name", "source", "start_bar"}));
  EXPECT_EQ(json::write_value_compact(*value.find("tempo")), "124.5");
}

TEST(SessionForm, NeutralSessionIsWrittenAsDocumented) {
  // Sets just three fields, so everything else in the expected text comes from the record's
  // defaults, including the tail of 4 seconds. Changing a default changes this text.
  Session s;
  s.name = "untitled";
  s.sample_rate = 48000;
  s.tempo = 120;
  // Floats always show a fraction, so a tempo of 120 becomes 120.0 while the integer sample rate
  // stays 48000. The unset reference and the empty sections leave no key, but empty tracks, buses
  // and inserts do.
  EXPECT_EQ(write_json_compact(s),
            R"({"name":"untitled","sample_rate":48000,"tempo":120.0,"tracks":[],"buses":[],)"
            R"("master":{"gain_db":0.0,"pan":0.0,"mute":false,"solo":false,"inserts":[]},)"
            R"("tail_seconds":4.0})");
  // Pretty text indents by two spaces, keeps an empty list as [] on its line and ends without a
  // newline.
  EXPECT_EQ(write_json_pretty(s),
            "{\n  \"name\": \"untitled\",\n  \"sample_rate\": 48000,\n  \"tempo\": 120.0,\n"
            "  \"tracks\": [],\n  \"buses\": [],\n  \"master\": {\n    \"gain_db\": 0.0,\n"
            "    \"pan\": 0.0,\n    \"mute\": false,\n    \"solo\": false,\n"
            "    \"inserts\": []\n  },\n  \"tail_seconds\": 4.0\n}");
}

// Inputs that read, and the compact text they are written back as: the
// defaults that reading fills in and the keys it drops.
TEST(SessionForm, ReadingFillsDefaultsAndDropsUnknownKeys) {
  // Closes the session object itself, so rows append it last and add nothing after it.
  const std::string neutral_tail =
      R"("master":{"gain_db":0.0,"pan":0.0,"mute":false,"solo":false,"inserts":[]},)"
      R"("tail_seconds":4.0})";
  const std::string head = R"({"name":"n","sample_rate":48000,"tempo":120.0,"tracks":[],)"
                           R"("buses":[],)";
  // Ends with a comma because either the clips or the strip's keys follow, depending on the row.
  const std::string written_track =
      R"({"id":"t","name":"T","file":"t.wav","role":"drums","colour":"#000000","offset":0,)"
      R"("frames":10,"channels":2,"bus":"b",)";
  // Unlike neutral_tail this leaves its object open; the row that uses it adds the brace that
  // closes the track.
  const std::string neutral_strip =
      R"("gain_db":0.0,"pan":0.0,"mute":false,"solo":false,"inserts":[])";
  // In array form a session is name, sample rate, tempo, tracks, buses, master, tail, reference,
  // sections, and the fields after master may be left off. Master may itself be an object or an
  // array: [1.5,-1,true,true,[]] sets gain, pan, mute, solo and inserts. Clips may mix both shapes
  // in one list, so [1,2,3] reads as start 1, source 2, length 3 beside a clip given by shuffled
  // keys. Empty clips and automation, a null reference and unknown keys such as "colour2" vanish
  // on writing.
  const std::vector<testing::Rewrite> rows = {
      {session_text(""), head + neutral_tail},
      {session_text("", "", "{}", R"(,"reference":null,"sections":[],"extra":{"a":[1]})"),
       head + neutral_tail},
      {R"(["n",48000,120,[],[],{}])", head + neutral_tail},
      {R"(["n",48000,120,[],[],[],4,null,[]])", head + neutral_tail},
      {R"(["n",48000,120,[],[],[1.5,-1,true,true,[]],0.5,["r","f",1,2,1,44100],)"
       R"([["s","S","drop",16,32]]])",
       R"({"name":"n","sample_rate":48000,"tempo":120.0,"tracks":[],"buses":[],)"
       R"("master":{"gain_db":1.5,"pan":-1.0,"mute":true,"solo":true,"inserts":[]},)"
       R"("tail_seconds":0.5,"reference":{"name":"r","file":"f","offset":1,"frames":2,)"
       R"("channels":1,"sample_rate":44100},"sections":[{"id":"s","name":"S","kind":"drop",)"
       R"("start_bar":16,"end_bar":32,"source":""}]})"},
      {session_text(track(R"(,"clips":[],"colour2":"x","gain_db":3)")),
       R"({"name":"n","sample_rate":48000,"tempo":120.0,"tracks":[)" + written_track +
           R"("gain_db":3.0,"pan":0.0,"mute":false,"solo":false,"inserts":[]}],"buses":[],)" +
           neutral_tail},
      {session_text("", R"({"solo":true,"id":"b","x":null,"name":"B","colour":"#fff","automation":[]})"),
       R"({"name":"n","sample_rate":48000,"tempo":120.0,"tracks":[],"buses":[{"id":"b",)"
       R"("name":"B","colour":"#fff","gain_db":0.0,"pan":0.0,"mute":false,"solo":true,)"
       R"("inserts":[]}],)" + neutral_tail},
      {session_text(track(R"(,"clips":[[1,2,3],{"length":6,"start":4,"source":5,"z":0}])")),
       R"({"name":"n","sample_rate":48000,"tempo":120.0,"tracks":[)" + written_track +
           R"("clips":[{"start":1,"source":2,"length":3},{"start":4,"source":5,"length":6}],)" +
           neutral_strip + R"(}],"buses":[],)" + neutral_tail},
  };
  for (const auto& row : rows) {
    auto read = read_json_text<Session>(row.input);
    // A row that fails to read ends the whole test, since value() below needs a session; a row
    // with the wrong text is reported and the next one still runs.
    ASSERT_TRUE(read.ok()) << row.input << "\n" << read.error().text();
    EXPECT_EQ(write_json_compact(read.value()), row.written) << row.input;
  }
}

// Refusals of session.json, read as text and as bytes: the cases under
// cases/session-text and cases/session-bytes.
SORVANI_TEXT_CASES(SessionTextRefusals, "tests/records/cases/session-text", [](const testing::TextCase& c) {
  // Each case is read as a complete session, so a refusal's text is checked as a caller of the
  // text reader would get it.
  return testing::refusal_outputs(c, read_session_text);
});

SORVANI_TEXT_CASES(SessionBytesRefusals, "tests/records/cases/session-bytes", [](const testing::TextCase& c) {
  // Differs from the text suite just in calling read_json_bytes, which has a case folder of its
  // own because its refusals are listed separately.
  return testing::refusal_outputs(c, [](std::string_view bytes) { return read_json_bytes<Session>(bytes); });
});

}  // namespace
}  // namespace sorvani
