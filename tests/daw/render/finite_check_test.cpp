// The look every block of every render gets: the first frame whose
// samples are not numbers or lie past +60 dBFS, and which of the two. The
// largest float, where an insert's output is held once it runs past the
// float range, is such a frame however it got there.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "daw/render/finite_check.h"

namespace sorvani::render {
namespace {

TEST(SampleFaults, TheFirstFrameAtFaultAndItsKind) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::size_t frames;
    std::size_t at;  // where `left` and `right` go in a block of small samples
    float left;
    float right;
    std::optional<SampleFault> expected;
  };
  const Case cases[] = {
      {"a quiet block", 4096, 0, 0.5f, -0.5f, std::nullopt},
      {"exactly +60 dBFS is heard", 4096, 100, 1000.0f, -1000.0f, std::nullopt},
      {"just past it", 4096, 100, std::nextafter(1000.0f, 2000.0f), 0.0f, SampleFault{100, false}},
      {"the largest float, held", 16384, 16383, kLargest, kLargest, SampleFault{16383, false}},
      {"the lowest float on the right alone", 7, 3, 0.0f, -kLargest, SampleFault{3, false}},
      {"an infinity", 1, 0, kInf, 0.0f, SampleFault{0, true}},
      {"a NaN on the right", 333, 200, 0.0f, kNan, SampleFault{200, true}},
      {"a NaN beside a loud sample is a NaN", 64, 5, 5000.0f, kNan, SampleFault{5, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> left(c.frames, 0.25f), right(c.frames, -0.25f);
    left[c.at] = c.left;
    right[c.at] = c.right;
    const auto found = first_sample_fault(left.data(), right.data(), c.frames);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (!found) continue;
    EXPECT_EQ(found->frame, c.expected->frame);
    EXPECT_EQ(found->non_finite, c.expected->non_finite);
  }
}

TEST(SampleFaults, TheEarlierOfTwoFaultsIsNamed) {
  std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
  left[700] = std::numeric_limits<float>::quiet_NaN();
  right[300] = std::numeric_limits<float>::max();
  const auto found = first_sample_fault(left.data(), right.data(), left.size());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->frame, 300u);
  EXPECT_FALSE(found->non_finite);
}

}  // namespace
}  // namespace sorvani::render
