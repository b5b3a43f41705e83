// Hand edits and removal of set tracks, as changes of the set's file.
#include <gtest/gtest.h>

#include <string>

#include "base/http/message.h"
#include "lunvik/set_tracks/track_edit.h"
#include "support/text_cases.h"

namespace sorvani::set_tracks {
namespace {

// One track "t1" of 128 s at 120 BPM from 0 s: 64 bars of 2 s.
SetFile edit_fixture_set() {
  SetTrack track;
  track.id = "t1";
  track.name = "Tone";
  track.hash = "aa";
  Analysis analysis;
  analysis.seconds = 128;
  analysis.tempo = 120;
  analysis.first_beat = 0;
  analysis.markers = {{"intro", "intro", "intro", 1, 9}};
  track.analysis = analysis;
  SetFile set;
  set.name = "demo";
  set.sample_rate = 48000;
  set.tracks = {track};
  return set;
}

std::string edit_fixture_describe(const Analysis& analysis) {
  std::string text = "tempo " + json::write_value_compact(json::Value(analysis.tempo)) +
                     ", first beat " + json::write_value_compact(json::Value(analysis.first_beat)) +
                     (analysis.edited ? ", edited\n" : ", not edited\n");
  for (const Marker& m : analysis.markers) {
    text += m.id + " " + m.kind + " " + m.group + " " + std::to_string(m.start_bar) + "-" +
            std::to_string(m.end_bar) + "\n";
  }
  return text;
}

// A case edits track "t1" (or "--- track") of the fixture set with the JSON
// "--- body"; the outcome is the refusal with its status, or the track's
// analysis afterwards. A refusal also shows the analysis, which must be
// the fixture's own.
SORVANI_TEXT_CASES(SetTrackEditCases, "tests/lunvik/set_tracks/cases/edit",
                   [](const sorvani::testing::TextCase& c) {
  SetFile set = edit_fixture_set();
  const std::string* id_text = c.find("track");
  const std::string id = id_text ? id_text->substr(0, id_text->find('\n')) : "t1";
  auto body = read_edit_track_body(c.text("body"));
  std::string outcome;
  if (!body.ok()) {
    outcome = "body refused: " + body.error().text() + "\n";
  } else if (Status edited = edit_track(set, id, body.value()); !edited) {
    outcome = "error " + std::to_string(http::status_of(edited.error().kind)) + ": " +
              edited.error().message + "\n";
  }
  outcome += edit_fixture_describe(*set.tracks[0].analysis);
  return sorvani::testing::Outputs{{"outcome", outcome}};
});

TEST(SetTrackRemove, TakesEveryTrackOfTheIdAndKeepsTheOthersInOrder) {
  SetFile set = edit_fixture_set();
  SetTrack other = set.tracks[0];
  other.id = "t2";
  SetTrack third = set.tracks[0];
  third.id = "t3";
  set.tracks = {set.tracks[0], other, set.tracks[0], third};
  ASSERT_TRUE(remove_track(set, "t1"));
  ASSERT_EQ(set.tracks.size(), 2u);
  EXPECT_EQ(set.tracks[0].id, "t2");
  EXPECT_EQ(set.tracks[1].id, "t3");
  Status again = remove_track(set, "t1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::not_found);
  EXPECT_EQ(again.error().message, "the set has no track t1");
}

TEST(SetTrackEdit, ATrackWithoutAnalysisIsAConflict) {
  SetFile set = edit_fixture_set();
  set.tracks[0].analysis.reset();
  Status refused = edit_track(set, "t1", EditTrack{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
  EXPECT_EQ(refused.error().message, "the track has no analysis to edit");
  EXPECT_FALSE(set.tracks[0].analysis);
}

TEST(SetTrackBars, EveryFirstBeatGivesAUsableCount) {
  EXPECT_EQ(track_bars(128, 0, 120), 64u);
  EXPECT_EQ(track_bars(128.5, 0, 120), 65u);
  EXPECT_EQ(track_bars(10, 20, 120), 1u);      // first beat after the end
  EXPECT_EQ(track_bars(10, -1e308, 40), 4294967294u);
}

}  // namespace
}  // namespace sorvani::set_tracks
