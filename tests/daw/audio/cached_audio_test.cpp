// The decoded-audio cache file: what is written reads back mapped, a file
// that is cut short or is no cache file is refused, and a write that does
// not finish leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "daw/audio/cached_audio.h"
#include "support/cached_samples.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::audio {
namespace {

// Sorted because a directory walk has no promised order, so a listing can be compared whole. A
// folder that does not exist gives the same empty list as an empty one, so callers can ask what
// was left behind without knowing whether the folder was ever made.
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
    // Stops at whichever comes first, the block or the ramp's end. The last block may therefore be
    // short, and every read after it returns 0, which is the end of the stream. A ramp of 0 frames
    // ends at once.
    for (; n < frames && at_ < frames_; ++n, ++at_) {
      // The value tells the frame: frame 149999 is 149.999 on the left and -149.999 on the right,
      // so a shifted read or swapped channels would show.
      out[0][n] = static_cast<float>(at_) / 1000.0f;
      out[1][n] = -static_cast<float>(at_) / 1000.0f;
    }
    return n;
  }
  Status seek(std::uint64_t frame) override {
    // Clamped so that a seek past the end leaves the next read returning 0.
    at_ = std::min(frame, frames_);
    return ok_status();
  }

 private:
  std::uint64_t frames_;
  std::uint64_t at_ = 0;
};

// A ramp of `frames` frames written as the cache file `file`, opened;
// none when it could not be made.
std::shared_ptr<const CachedAudio> ramp_cache(const std::filesystem::path& file, std::uint64_t frames) {
  // The samples are written into the folder of `file` first and get that name only in finish(). A
  // failure of either step comes back as null, which callers must check before use.
  RampReader ramp(frames);
  auto written = write_stereo_cache(ramp, file.parent_path());
  if (!written) return nullptr;
  auto opened = written->finish(file, 22050, 2, {});
  return opened ? *opened : nullptr;
}

TEST(CachedAudio, WhatIsWrittenReadsBackWithItsHeader) {
  sorvani::testing::TempFolder home;
  // More than one piece of writing, and a last piece cut short.
  RampReader ramp(150000);
  auto written = write_stereo_cache(ramp, home / "cache");
  ASSERT_TRUE(written) << written.error().message;
  const SourceStamp stamp{12345, 678};
  // One channel is recorded here although the stored samples are stereo: channels() gives back the
  // 1 while each frame still reads as two floats.
  auto mapped = written->finish(home / "cache" / "a.f32", 22050, 1, stamp);
  ASSERT_TRUE(mapped) << mapped.error().message;
  // The audio finish() hands back and a fresh opening of the same file must pass the same checks.
  for (auto audio : {*mapped, *CachedAudio::open(home / "cache" / "a.f32")}) {
    EXPECT_EQ(audio->frames(), 150000u);
    EXPECT_EQ(audio->sample_rate(), 22050u);
    EXPECT_EQ(audio->channels(), 1);
    EXPECT_EQ(audio->source(), stamp);
    std::vector<float> last(2);
    ASSERT_TRUE(audio->read(149999, last));
    EXPECT_EQ(last[0], 149.999f);
    EXPECT_EQ(last[1], -149.999f);
  }
  // The finished file is alone in the folder, so writing left no second file beside it.
  EXPECT_EQ(names_in(home / "cache"), std::vector<std::string>{"a.f32"});
}

// Any range reads the same from the file as from memory.
TEST(CachedAudio, RangesReadTheSameFromTheFileAsFromMemory) {
  sorvani::testing::TempFolder home;
  RampReader ramp(600000);
  auto written = write_stereo_cache(ramp, home / "cache");
  ASSERT_TRUE(written);
  auto opened = written->finish(home / "cache" / "a.f32", 22050, 2, {});
  ASSERT_TRUE(opened);
  const std::vector<float> whole = sorvani::testing::all_samples(**opened);
  ASSERT_EQ(whole.size(), 2u * 600000u);
  auto in_memory = CachedAudio::in_memory(whole, 22050);
  // First frame and frame count: the very first frame, a long run from inside (1000 to 551000),
  // the very last frame, and a run from 65535 that ends at 131072.
  for (const auto& [first, frames] : {std::pair<std::uint64_t, std::size_t>{0, 1},
                                      {1000, 1100000 / 2}, {599999, 1}, {65535, 65537}}) {
    for (const auto& audio : {*opened, in_memory}) {
      std::vector<float> got(2 * frames);
      ASSERT_TRUE(audio->read(first, got));
      // Samples are interleaved, so frame 65535 starts at float 131070 and its 65537 frames span
      // 131074 floats.
      EXPECT_TRUE(std::ranges::equal(got, std::span(whole).subspan(2 * first, 2 * frames))) << first;
    }
  }
}

// Another program cuts the file short while the studio holds it open: the
// next read fails, naming the file, and the audio says it is no longer
// intact, so that it is decoded again. Nothing faults.
TEST(CachedAudio, AFileCutShortUnderItsReaderFailsTheReadAndIsNoLongerIntact) {
  sorvani::testing::TempFolder home;
  const auto file = home / "cache" / "a.f32";
  const std::shared_ptr<const CachedAudio> audio = ramp_cache(file, 300000);
  ASSERT_TRUE(audio);
  std::vector<float> piece(2 * 1000);
  // This range reads well before the cut, so the failures below come from the cut alone.
  ASSERT_TRUE(audio->read(200000, piece));
  EXPECT_TRUE(audio->intact());

  // With 64 bytes ahead of the frames and 8 bytes a frame (two floats), the first size keeps
  // frames 0 to 99999 of 300000; the second keeps nothing. Both cuts fall under the same open
  // audio.
  for (const std::uintmax_t size : {std::uintmax_t{64 + 8 * 100000}, std::uintmax_t{0}}) {
    std::filesystem::resize_file(file, size);
    EXPECT_FALSE(audio->intact()) << size;
    const Status read = audio->read(200000, piece);
    ASSERT_FALSE(read) << size;
    EXPECT_EQ(read.error().message, cut_short_text(file));
    CachedAudioReader reader(audio);
    std::vector<float> left(4096), right(4096);
    float* planes[2] = {left.data(), right.data()};
    // Frame 150000 lies within the length the audio was opened with but beyond the cut, so the
    // seek succeeds and the read is what fails.
    ASSERT_TRUE(reader.seek(150000));
    EXPECT_FALSE(reader.read(planes, 4096)) << size;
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

// The second case allows UINT64_MAX frames, so only the lack of audio can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Reads, CachedAudioUnfinished,
    ::testing::Values(UnfinishedCase{"longer than allowed, found while writing", 200000, 100000, "too long"},
                      UnfinishedCase{"no audio at all", 0, UINT64_MAX, "the file decoded to no audio"}));

TEST(CachedAudio, AFileCutShortOrOfAnotherKindIsRefused) {
  sorvani::testing::TempFolder home;
  const auto file = home / "cache" / "a.f32";
  ASSERT_TRUE(ramp_cache(file, 1000));
  // A thousand frames need 8064 bytes and 8056 are left, one frame too few. Here the cut comes
  // before the opening, so open() itself refuses.
  std::filesystem::resize_file(file, 64 + 8 * 999);
  auto cut = CachedAudio::open(file);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, file.string() + ": the cache file is cut short");

  const auto other = home / "other.f32";
  sorvani::testing::write_text(other, std::string(100, 'x'));
  auto refused = CachedAudio::open(other);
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
    // Only the count is checked, as the writer picks the unfinished file's name. Seeing it here
    // gives the empty listing after the scope its meaning: dropping the writer removed it.
    EXPECT_EQ(names_in(home / "cache").size(), 1u);
  }
  EXPECT_EQ(names_in(home / "cache"), std::vector<std::string>{});
}

SORVANI_TEXT_CASES(CachedAudioTexts, "tests/daw/audio/cases/cache",
                   [](const sorvani::testing::TextCase& c) {
                     return sorvani::testing::Outputs{{"message", cut_short_text(c.lines("file").at(0))}};
                   });

}  // namespace
}  // namespace sorvani::audio
