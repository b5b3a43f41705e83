// Finding the lag at which a record plays its stems, wherever an edit
// moved them: by a beat, half a bar, a 3/4 or 5/4 bar, many bars and a
// few blocks. The stem mix is a line of notes of many pitches over a
// steady beat, as decimated signals hold it; the record plays it as it
// is, then from some bar on the same notes a lag away.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "daw/arrange/lags.h"

namespace sorvani::arrange {
namespace {

constexpr double kLagBarFrames = 96000.0;  // 120 BPM at 48 kHz
constexpr std::uint64_t kLagStemBars = 40;
constexpr double kBlocksPerSecond = 3000.0;

// Notes of random pitch and length over a kick on every beat, one value
// per 16 frames.
std::vector<float> note_line(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pitch(90.0, 1300.0);
  std::uniform_int_distribution<int> length(200, 900);
  const auto blocks = static_cast<std::size_t>(kLagStemBars * kLagBarFrames / 16.0);
  std::vector<float> out(blocks, 0.0f);
  for (std::size_t start = 0; start < blocks;) {
    const double f = pitch(random);
    const auto n = static_cast<std::size_t>(length(random));
    for (std::size_t k = 0; k < n && start + k < blocks; ++k) {
      const double t = static_cast<double>(k) / kBlocksPerSecond;
      double v = 0.0;
      for (int h = 1; h <= 3; ++h) v += std::sin(2.0 * std::numbers::pi * f * h * t) / h;
      out[start + k] += static_cast<float>(0.2 * v * std::exp(-3.0 * t));
    }
    start += n;
  }
  const auto beat = static_cast<std::size_t>(kLagBarFrames / 4.0 / 16.0);
  for (std::size_t b = 0; b < blocks; b += beat) {
    for (std::size_t k = 0; k < 300 && b + k < blocks; ++k) {
      const double t = static_cast<double>(k) / kBlocksPerSecond;
      out[b + k] += static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 55.0 * t) * std::exp(-20.0 * t));
    }
  }
  return out;
}

// The record: the mix up to bar `edited`, then the mix `lag` frames (a
// whole number of blocks) earlier.
std::vector<float> edited_record(const std::vector<float>& mix, std::uint64_t edited, std::int64_t lag) {
  std::vector<float> record(mix.size(), 0.0f);
  const auto from = static_cast<std::int64_t>(static_cast<double>(edited) * kLagBarFrames / 16.0);
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(record.size()); ++k) {
    const std::int64_t source = k < from ? k : k - lag / 16;
    if (source >= 0 && source < static_cast<std::int64_t>(mix.size())) record[k] = mix[source];
  }
  return record;
}

struct LagCase {
  const char* name;
  std::int64_t lag;  // frames, a whole number of blocks
};

class LagSearchFinds : public ::testing::TestWithParam<LagCase> {};

TEST_P(LagSearchFinds, TheLagAnEditMovedTheStemsBy) {
  const LagCase& c = GetParam();
  const std::vector<float> mix = note_line(7);
  const std::vector<float> record = edited_record(mix, 20, c.lag);
  const LagSearch search(mix, record, kLagBarFrames, kLagStemBars);
  for (std::uint64_t r : {21, 24, 27}) {
    const std::vector<std::int64_t> found = search.lags(r, 4);
    ASSERT_FALSE(found.empty()) << "record bar " << r;
    // The best lag is the edit's, to the block.
    EXPECT_LE(std::abs(found.front() - c.lag), 16) << "record bar " << r << " found " << found.front();
  }
  // Before the edit the record plays the stems where they lie.
  const std::vector<std::int64_t> own = search.lags(12, 4);
  ASSERT_FALSE(own.empty());
  EXPECT_LE(std::abs(own.front()), 16);
}

INSTANTIATE_TEST_SUITE_P(, LagSearchFinds,
                         ::testing::Values(LagCase{"OneBeat", 24000}, LagCase{"OneBeatDropped", -24000},
                                           LagCase{"HalfABar", 48000}, LagCase{"AThreeFourBar", 72000},
                                           LagCase{"AFiveFourBar", 120000}, LagCase{"TwoFiveFourBars", 240000},
                                           LagCase{"SevenBarsAndAFew", 700800},
                                           LagCase{"ThirteenBarsAndSixBlocks", 1248096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LagSearch, LagsTheStemsCannotPlayAreNotGiven) {
  // Past the stems' last bar but one there is no source.
  const std::vector<float> mix = note_line(11);
  const std::vector<float> record = edited_record(mix, 20, 0);
  const LagSearch search(mix, record, kLagBarFrames, kLagStemBars);
  for (std::uint64_t r : {5, 30}) {
    for (std::int64_t lag : search.lags(r, 8)) {
      const double source = std::round(static_cast<double>(r) - static_cast<double>(lag) / kLagBarFrames);
      EXPECT_GE(source, 0.0);
      EXPECT_LE(source, static_cast<double>(kLagStemBars - 2));
    }
  }
  // A record of silence has no lag.
  const std::vector<float> silence(record.size(), 0.0f);
  EXPECT_TRUE(LagSearch(mix, silence, kLagBarFrames, kLagStemBars).lags(24, 4).empty());
}

}  // namespace
}  // namespace sorvani::arrange
