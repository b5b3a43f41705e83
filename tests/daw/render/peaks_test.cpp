// Waveform peaks: the lowest and highest mid value of each run of frames,
// each rounded to thousandths with halves away from zero, and 0 always
// between them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "daw/render/bounce.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::render {
namespace {

using testing::TempFolder;

// Runs of 128 stereo frames, each holding one (left, right) value but for
// the frames listed apart; sox makes the float WAV file from them.
struct PeakRun {
  float left, right;
  std::vector<std::pair<std::size_t, std::pair<float, float>>> apart;  // frame in the run, its value
  std::pair<float, float> peaks;
};

TEST(WavPeaks, RoundToThousandthsWithHalvesAwayFromZero) {
  TempFolder dir;
  // Values that a float WAV file holds exactly; 0.0625 and 0.3125 make
  // halves of a thousandth.
  const std::vector<PeakRun> runs = {
      {0.12345f, 0.12345f, {}, {0.0f, 0.123f}},
      {0.0625f, 0.0625f, {}, {0.0f, 0.063f}},
      {-0.3125f, -0.3125f, {}, {-0.313f, 0.0f}},
      {-0.00049f, -0.00049f, {}, {0.0f, 0.0f}},
      {0.5f, -0.5f, {}, {0.0f, 0.0f}},  // the mid value of opposite channels is 0
      {0.3f, 0.1f, {}, {0.0f, 0.2f}},
      {0.25f, 0.25f, {{5, {-0.7f, -0.7f}}, {70, {0.4f, 0.5f}}}, {-0.7f, 0.45f}},
  };
  std::vector<float> samples;
  for (const PeakRun& run : runs) {
    for (std::size_t i = 0; i < 128; ++i) {
      std::pair<float, float> value{run.left, run.right};
      for (const auto& [at, other] : run.apart)
        if (at == i) value = other;
      samples.push_back(value.first);
      samples.push_back(value.second);
    }
  }
  // A last, shorter run of 104 frames.
  for (std::size_t i = 0; i < 104; ++i) samples.insert(samples.end(), {-0.25f, -0.25f});
  testing::write_floats(dir / "peaks.f32", samples);
  const std::string wav = dir.file("peaks.wav");
  ASSERT_TRUE(testing::sox({"-D", "-t", "f32", "-r", "48000", "-c", "2", dir.file("peaks.f32"), "-e",
                            "floating-point", "-b", "32", wav}));

  const auto peaks = compute_wav_peaks(wav, 128);
  ASSERT_TRUE(peaks) << peaks.error().message;
  ASSERT_EQ(peaks->size(), runs.size() + 1) << "the last run is shorter";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    EXPECT_EQ((*peaks)[r].first, runs[r].peaks.first) << "run " << r;
    EXPECT_EQ((*peaks)[r].second, runs[r].peaks.second) << "run " << r;
  }
  EXPECT_EQ(peaks->back(), (std::pair{-0.25f, 0.0f}));

  const auto whole = compute_wav_peaks(wav, 2000);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (std::vector<std::pair<float, float>>{{-0.7f, 0.45f}}));
}

// The peaks text comes back whether or not its cache can be kept; when it
// is kept the cache holds the same text, written whole.
TEST(WavPeaksCache, KeepsTheSameTextAndAnswersWhenTheCacheCannotBeMade) {
  TempFolder dir;
  const std::string wav = dir.file("tone.wav");
  ASSERT_TRUE(testing::sox({"-D", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "0.05",
                            "sine", "440", "vol", "0.5"}));
  testing::write_text(dir / "blocker", "a file where the cache folder would be");
  struct CacheCase {
    const char* what;
    std::filesystem::path cache;
    bool kept;
  };
  const CacheCase cases[] = {
      {"a new folder", dir / "cache" / "peaks" / "tone.json", true},
      {"a folder that cannot be made", dir / "blocker" / "peaks" / "tone.json", false},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = build_peaks_json(wav, c.cache);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_TRUE(text->starts_with(R"({"peaks":[[)")) << *text;
    EXPECT_TRUE(text->ends_with(R"(]],"per":1024})")) << *text;
    EXPECT_EQ(std::filesystem::is_regular_file(c.cache), c.kept);
    if (c.kept) EXPECT_EQ(testing::read_text(c.cache), *text);
  }
  EXPECT_FALSE(build_peaks_json(dir.file("missing.wav"), dir / "cache" / "missing.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "missing.json")) << "no cache for a failure";
}

}  // namespace
}  // namespace sorvani::render
