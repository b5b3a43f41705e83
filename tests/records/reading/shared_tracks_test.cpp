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

// Refusals of the "tracks" act read from its value tree, and of repeated
// keys inside record.json: the cases under cases/act-value and
// cases/record-text.
SORVANI_TEXT_CASES(ActValueRefusals, "tests/records/reading/cases/act-value",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, act_from_text); });

SORVANI_TEXT_CASES(RecordTextRefusals, "tests/records/reading/cases/record-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<sorvani::Record>(text); });
});

}  // namespace
}  // namespace sorvani
