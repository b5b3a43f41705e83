// The tracks a live set's master shares with its guests, read out of the
// "tracks" act a guest takes from the master's record of acts: the act is a
// value tree, its members a buffered copy.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/json/value.h"
#include "support/record_reads.h"
#include "records/live_set.h"

namespace sorvani {
namespace {

using testing::expect_refused;
using testing::outcome;

json::ReadResult<Act> act_from_text(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value.ok()) return std::move(value).error();
  return read_json_value<Act>(value.value());
}

std::string act(const std::string& tracks) {
  return R"({"kind":"tracks","tracks":)" + tracks + "}";
}

const std::string kRequired =
    R"("id":"t1","name":"Kick","file_name":"kick.wav","hash":"ab","bytes":0,"frames":10,)"
    R"("sample_rate":48000,"channels":2)";

std::string track(const std::string& more = "") { return "{" + kRequired + more + "}"; }

std::vector<SharedTrack> tracks_of(const json::ReadResult<Act>& read) {
  if (!read.ok()) return {};
  return std::get<ActTracks>(read.value()).tracks;
}

TEST(SharedTrackReading, AnalysisIsOptionalButNotDefaulted) {
  const std::string analysis =
      R"({"version":1,"seconds":8,"tempo":120,"first_beat":0,"grid_strength":1,)"
      R"("key":{"name":"A minor","camelot":"8A","confidence":1},"markers":[],"bars":[[-6,0.5]]})";
  const std::vector<std::string> without = {
      act("[" + track() + "]"),
      act("[" + track(R"(,"analysis":null)") + "]"),
      act("[" + track(R"(,"size":{"a":[1]})") + "]"),
      act(R"([["t1","Kick","kick.wav","ab",0,10,48000,2,null]])"),
      R"(["tracks",[["t1","Kick","kick.wav","ab",0,10,48000,2,null]]])",
  };
  for (const std::string& input : without) {
    auto read = act_from_text(input);
    ASSERT_TRUE(read.ok()) << input << ": " << outcome(read);
    auto tracks = tracks_of(read);
    ASSERT_EQ(tracks.size(), 1u) << input;
    EXPECT_EQ(tracks[0].file_name, "kick.wav");
    EXPECT_EQ(tracks[0].bytes, 0u);
    EXPECT_EQ(tracks[0].channels, 2u);
    EXPECT_FALSE(tracks[0].analysis.has_value()) << input;
  }

  auto with = act_from_text(act("[" + track(R"(,"analysis":)" + analysis) + "]"));
  ASSERT_TRUE(with.ok()) << outcome(with);
  ASSERT_TRUE(tracks_of(with)[0].analysis.has_value());
  EXPECT_EQ(tracks_of(with)[0].analysis->bars[0].low, 0.5f);

  auto empty = act_from_text(act("[]"));
  ASSERT_TRUE(empty.ok()) << outcome(empty);
  EXPECT_TRUE(tracks_of(empty).empty());
}

TEST(SharedTrackReading, Refusals) {
  const std::string no_id_name =
      R"({"file_name":"f","hash":"h","bytes":1,"frames":1,"sample_rate":1,"channels":1})";
  expect_refused(
      {
          {act("{}"), "invalid type: map, expected a sequence", ""},
          {act("null"), "invalid type: null, expected a sequence", ""},
          {act("[null]"), "invalid type: null, expected struct SharedTrack", ""},
          {act(R"(["t1"])"), "invalid type: string \"t1\", expected struct SharedTrack", ""},
          {act("[3]"), "invalid type: integer `3`, expected struct SharedTrack", ""},
          {act("[" + no_id_name + "]"), "missing field `id`", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,10,48000,65536,null]])"),
           "invalid value: integer `65536`, expected u16", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,10,4294967296,2,null]])"),
           "invalid value: integer `4294967296`, expected u32", ""},
          {act(R"([["t1","Kick","kick.wav","ab",-1,10,48000,2,null]])"),
           "invalid value: integer `-1`, expected u64", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,1.5,48000,2,null]])"),
           "invalid type: floating point `1.5`, expected u64", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,1e3,48000,2,null]])"),
           "invalid type: floating point `1000.0`, expected u64", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,10,48000,2]])"),
           "invalid length 8, expected struct SharedTrack with 9 elements", ""},
          {act(R"([["t1","Kick","kick.wav","ab",0,10,48000,2,null,0]])"),
           "invalid length 10, expected 9 elements in sequence", ""},
          {act("[" + track(R"(,"analysis":{"version":1})") + "]"), "missing field `seconds`", ""},
          {act("[" + track(R"(,"analysis":5)") + "]"),
           "invalid type: integer `5`, expected struct Analysis", ""},
      },
      act_from_text);
}

// A value tree holds each key once, so repeated keys reach the reader only
// from text: the acts of record.json, buffered with every member as written.
// The act's error is placed once the entry holding it has ended.
TEST(SharedTrackReading, RepeatedKeysFromTheRecordFile) {
  auto in_record = [](const std::string& act_text) {
    return R"({"set":"s","entries":[{"seq":1,"by":"m","at_ms":0,"act":)" + act_text + "}]}";
  };
  const std::string hash_twice = act("[" + track(R"(,"hash":"ab")") + "]");
  const std::string channels_twice = act("[" + track(R"(,"channels":65536)") + "]");
  expect_refused(
      {
          {in_record(hash_twice), "duplicate field `hash`", hash_twice + "}"},
          {in_record(channels_twice), "duplicate field `channels`", channels_twice + "}"},
      },
      [](std::string_view text) { return read_json_text<sorvani::Record>(text); });
}

}  // namespace
}  // namespace sorvani
