// The analysis reads its track in blocks, twice, and never holds it: a long
// track costs no more memory than a short one, and the result is the same as
// for the samples in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "integrations/analysis/click_track.h"
#include "integrations/analysis/track_analysis.h"
#include "records/analysis_json.h"

namespace sorvani {
namespace {

using testing::ClickSettings;
using testing::heap_in_use;

TEST(StreamingAnalysis, ALongTrackIsNeverHeldWhole) {
  constexpr std::uint32_t kRate = 22050;
  std::size_t most = 0;
  int opened = 0;
  const std::size_t before = heap_in_use();
  auto analysis = analyse_track([&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    ++opened;
    const ClickSettings clicks{.rate = kRate, .seconds = 720, .bpm = 126};
    return std::unique_ptr<audio::BlockReader>(std::make_unique<testing::ClickTrack>(clicks, &most));
  });
  ASSERT_TRUE(analysis.ok()) << analysis.error().message;
  EXPECT_EQ(opened, 2) << "one pass for the envelope and key, one for the cells";
  EXPECT_NEAR(analysis->tempo, 126.0, 0.05);
  EXPECT_NEAR(analysis->seconds, 720.0, 1e-9);
  EXPECT_EQ(analysis->bars.size(), 378u);
  // The track as floats would be 63 MB in stereo and 32 MB in mono.
  EXPECT_LT(most - std::min(before, most), std::size_t{12} << 20) << "bytes held while reading";
}

// Helpers share out the envelope, the key and the cells, each still seeing
// the blocks in order: the analysis is the same to the bit for any count.
TEST(StreamingAnalysis, AnyThreadCountGivesTheSameAnalysis) {
  const ClickSettings clicks{.seconds = 95, .bpm = 131, .offset = 0.2, .tone_hz = 196, .quiet_until = 20};
  const auto open = [&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    return std::unique_ptr<audio::BlockReader>(std::make_unique<testing::ClickTrack>(clicks));
  };
  auto one = analyse_track(open);
  ASSERT_TRUE(one.ok()) << one.error().message;
  for (unsigned threads : {2u, 3u, 6u}) {
    auto many = analyse_track(open, {.threads = threads});
    ASSERT_TRUE(many.ok()) << many.error().message;
    EXPECT_EQ(write_json_compact(*many), write_json_compact(*one)) << threads << " threads";
  }
}

}  // namespace
}  // namespace sorvani
