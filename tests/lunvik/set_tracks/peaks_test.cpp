// The peaks of a set track: buckets from frames, and the route's use case
// over a real open set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "lunvik/set_tracks/peaks.h"
#include "set_tracks_fixture.h"
#include "support/text_cases.h"

namespace sorvani::set_tracks {
namespace {

using testing::SetTracksFixture;

// "--- frames" holds one frame a line ("left right", "nan" allowed) at
// 10 Hz, "--- n" the buckets asked for; the outcome is the reply.
SORVANI_TEXT_CASES(SetTrackPeakCases, "tests/lunvik/set_tracks/cases/peaks",
                   [](const sorvani::testing::TextCase& c) {
  std::vector<float> samples;
  for (const std::string& line : c.lines("frames")) {
    std::istringstream frame(line);
    std::string left, right;
    if (!(frame >> left >> right)) continue;
    samples.push_back(std::strtof(left.c_str(), nullptr));
    samples.push_back(std::strtof(right.c_str(), nullptr));
  }
  const std::uint64_t asked = std::strtoull(c.lines("n").at(0).c_str(), nullptr, 10);
  TrackPeaks peaks;
  peaks.peaks = peak_buckets(samples, peak_bucket_count(asked));
  peaks.seconds = static_cast<double>(samples.size() / 2) / 10;
  return sorvani::testing::Outputs{{"reply", peaks_reply_json(peaks, "t1") + "\n"}};
});

TEST(SetTrackPeakCount, IsClampedToItsRange) {
  EXPECT_EQ(peak_bucket_count(3), 16u);
  EXPECT_EQ(peak_bucket_count(1200), 1200u);
  EXPECT_EQ(peak_bucket_count(100000), 8000u);
}

class SetTrackPeaks : public SetTracksFixture {};

TEST_F(SetTrackPeaks, DecodeOnceAndAnswerOnlyToTheTracksId) {
  const std::string id = add_file(tone_wav("Tone.wav"));
  auto peaks = track_peaks(store_, id, kDefaultPeakBuckets);
  ASSERT_TRUE(peaks) << peaks.error().message;
  EXPECT_EQ(peaks->peaks.size(), 2400u);
  EXPECT_EQ(peaks->seconds, 20.0);
  EXPECT_NEAR(peaks->peaks[1], 0.1, 0.001);  // the tone at -20 dB
  EXPECT_NEAR(peaks->peaks[0], -0.1, 0.001);

  for (const std::string other : {"Tone", "nope"}) {
    auto missing = track_peaks(store_, other, 16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().message, "no such track");
  }
}

TEST(SetTrackPeaksWithoutSet, IsAConflict) {
  sorvani::testing::TempFolder home;
  live::SetStore store{home / "sets"};
  auto refused = track_peaks(store, "t1", 16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
  EXPECT_EQ(refused.error().message, "no set is open");
}

}  // namespace
}  // namespace sorvani::set_tracks
