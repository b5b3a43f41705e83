// The analysis reads its track in blocks, twice, and never holds it: a long
// track costs no more memory than a short one, and the result is the same as
// for the samples in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "integrations/analysis/click_track.h"
#include "integrations/analysis/track_analysis.h"
#include "daw/audio/decode.h"
#include "records/analysis_json.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::analysis {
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

// A compressed file is decoded once: the second pass reads back the mono
// the first one kept, and the analysis is the same to the bit as decoding
// the file for each pass, on any thread count.
TEST(StreamingAnalysis, ACompressedFileDecodedOnceAnalysesAsDecodedTwice) {
  testing::TempFolder dir;
  const std::string wav = dir.file("clicks.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", "sine", "200", "tremolo",
                            "2.2", "90", "gain", "-6"}));
  for (const char* name : {"clicks.mp3", "clicks.m4a", "clicks.flac"}) {
    const std::string coded = dir.file(name);
    ASSERT_EQ(testing::run_program({"ffmpeg", "-nostdin", "-v", "quiet", "-i", wav, coded}, dir.file("log")), 0);
    int opened = 0;
    const auto decode_each_pass = [&]() -> Result<std::unique_ptr<audio::BlockReader>> {
      ++opened;
      auto stream = audio::DecodedStream::open(coded);
      if (!stream) return std::move(stream).error();
      return std::unique_ptr<audio::BlockReader>(std::move(*stream));
    };
    auto twice = analyse_track(decode_each_pass);
    ASSERT_TRUE(twice.ok()) << twice.error().message;
    ASSERT_EQ(opened, 2);
    for (unsigned threads : {1u, 3u}) {
      auto once = analyse_audio_file(coded, {.threads = threads});
      ASSERT_TRUE(once.ok()) << once.error().message;
      EXPECT_EQ(write_json_compact(*once), write_json_compact(*twice)) << name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace sorvani::analysis
