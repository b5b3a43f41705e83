// The decoded-audio cache file: what is written reads back mapped, a file
// that is cut short or is no cache file is refused, and a write that does
// not finish leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio/cached_audio.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::audio {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// `frames` frames of a ramp, left rising and right falling.
class RampReader final : public BlockReader {
 public:
  explicit RampReader(std::uint64_t frames) : frames_(frames) {}
  std::uint32_t sample_rate() const override { return 22050; }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return frames_; }
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override {
    std::size_t n = 0;
    for (; n < frames && at_ < frames_; ++n, ++at_) {
      out[0][n] = static_cast<float>(at_) / 1000.0f;
      out[1][n] = -static_cast<float>(at_) / 1000.0f;
    }
    return n;
  }
  Status seek(std::uint64_t frame) override {
    at_ = std::min(frame, frames_);
    return ok_status();
  }

 private:
  std::uint64_t frames_;
  std::uint64_t at_ = 0;
};

TEST(CachedAudio, WhatIsWrittenReadsBackMappedWithItsHeader) {
  sorvani::testing::TempFolder home;
  // More than one piece of writing, and a last piece cut short.
  RampReader ramp(150000);
  auto written = write_stereo_cache(ramp, home / "cache");
  ASSERT_TRUE(written) << written.error().message;
  const SourceStamp stamp{12345, 678};
  auto mapped = written->finish(home / "cache" / "a.f32", 22050, 1, stamp);
  ASSERT_TRUE(mapped) << mapped.error().message;
  for (auto audio : {*mapped, *CachedAudio::map(home / "cache" / "a.f32")}) {
    EXPECT_EQ(audio->frames(), 150000u);
    EXPECT_EQ(audio->sample_rate(), 22050u);
    EXPECT_EQ(audio->channels(), 1);
    EXPECT_EQ(audio->source(), stamp);
    EXPECT_EQ(audio->samples()[2 * 149999], 149.999f);
    EXPECT_EQ(audio->samples()[2 * 149999 + 1], -149.999f);
  }
  EXPECT_EQ(names_in(home / "cache"), std::vector<std::string>{"a.f32"});
}

// Pages given back are read in again unchanged, from a file; samples held
// in memory are never touched.
TEST(CachedAudio, SamplesGivenBackReadTheSameAgain) {
  sorvani::testing::TempFolder home;
  RampReader ramp(600000);
  auto written = write_stereo_cache(ramp, home / "cache");
  ASSERT_TRUE(written);
  auto mapped = written->finish(home / "cache" / "a.f32", 22050, 2, {});
  ASSERT_TRUE(mapped);
  const std::vector<float> before((*mapped)->samples().begin(), (*mapped)->samples().end());
  auto in_memory = CachedAudio::in_memory(before, 22050);
  for (const auto& audio : {*mapped, in_memory}) {
    audio->release(1000, 1100000);
    audio->release(0, audio->samples().size());
    EXPECT_TRUE(std::ranges::equal(audio->samples(), before));
  }
}

struct UnfinishedCase {
  const char* what;
  std::uint64_t frames;      // the reader's
  std::uint64_t most;        // frames the write allows
  const char* message;
};

class CachedAudioUnfinished : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(CachedAudioUnfinished, LeavesNothingInTheFolder) {
  const UnfinishedCase& c = GetParam();
  sorvani::testing::TempFolder home;
  RampReader ramp(c.frames);
  auto written = write_stereo_cache(ramp, home / "cache", c.most, "too long");
  ASSERT_FALSE(written) << c.what;
  EXPECT_EQ(written.error().message, c.message) << c.what;
  EXPECT_EQ(names_in(home / "cache"), std::vector<std::string>{}) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CachedAudioUnfinished,
    ::testing::Values(UnfinishedCase{"longer than allowed, found while writing", 200000, 100000, "too long"},
                      UnfinishedCase{"no audio at all", 0, UINT64_MAX, "the file decoded to no audio"}));

TEST(CachedAudio, AFileCutShortOrOfAnotherKindIsRefused) {
  sorvani::testing::TempFolder home;
  RampReader ramp(1000);
  auto written = write_stereo_cache(ramp, home / "cache");
  ASSERT_TRUE(written);
  const auto file = home / "cache" / "a.f32";
  ASSERT_TRUE(written->finish(file, 22050, 2, {}));
  std::filesystem::resize_file(file, 64 + 8 * 999);
  auto cut = CachedAudio::map(file);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, file.string() + ": the cache file is cut short");

  const auto other = home / "other.f32";
  sorvani::testing::write_text(other, std::string(100, 'x'));
  auto refused = CachedAudio::map(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, other.string() + ": not a cache file of decoded audio");
}

TEST(CachedAudio, AWriterDroppedBeforeItFinishesRemovesItsFile) {
  sorvani::testing::TempFolder home;
  {
    auto writer = CachedAudioWriter::create(home / "cache");
    ASSERT_TRUE(writer);
    const std::vector<float> half(10, 0.5f);
    ASSERT_TRUE(writer->append(half, half));
    EXPECT_EQ(names_in(home / "cache").size(), 1u);
  }
  EXPECT_EQ(names_in(home / "cache"), std::vector<std::string>{});
}

}  // namespace
}  // namespace sorvani::audio
