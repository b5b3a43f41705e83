// The analysis reads its track in blocks, twice, and never holds it: a long
// track costs no more memory than a short one, and the result is the same as
// for the samples in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "integrations/analysis/click_track.h"
#include "integrations/analysis/track_analysis.h"

namespace sorvani {
namespace {

using testing::ClickSettings;
using testing::ClickTrack;
using testing::heap_in_use;

TEST(StreamingAnalysis, ALongTrackIsNeverHeldWhole) {
  constexpr std::uint32_t kRate = 22050;
  std::size_t most = 0;
  int opened = 0;
  const std::size_t before = heap_in_use();
  auto analysis = analyse_track([&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    ++opened;
    const ClickSettings clicks{.rate = kRate, .seconds = 720, .bpm = 126};
    return std::unique_ptr<audio::BlockReader>(std::make_unique<ClickTrack>(clicks, &most));
  });
  ASSERT_TRUE(analysis.ok()) << analysis.error().message;
  EXPECT_EQ(opened, 2) << "one pass for the envelope and key, one for the cells";
  EXPECT_NEAR(analysis->tempo, 126.0, 0.05);
  EXPECT_NEAR(analysis->seconds, 720.0, 1e-9);
  EXPECT_EQ(analysis->bars.size(), 378u);
  // The track as floats would be 63 MB in stereo and 32 MB in mono.
  EXPECT_LT(most - std::min(before, most), std::size_t{12} << 20) << "bytes held while reading";
}

}  // namespace
}  // namespace sorvani
