// Audio pulled in blocks: every reader gives the same samples whatever block
// size it is asked for, the WAV reader's blocks agree with its sample-by-
// sample reads, decoding streams packet by packet without holding the file,
// and the stereo view follows the studio's channel rule.

#include "daw/audio/block_reader.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::audio {
namespace {

using testing::TempFolder;

// The planar channels of a whole reader, read in blocks of `block` frames.
std::vector<std::vector<float>> read_planar(audio::BlockReader& reader, std::size_t block) {
  std::vector<std::vector<float>> channels(reader.channels());
  std::vector<std::vector<float>> buffers(reader.channels(), std::vector<float>(block));
  std::vector<float*> out;
  for (auto& buffer : buffers) out.push_back(buffer.data());
  for (;;) {
    auto got = reader.read(out, block);
    EXPECT_TRUE(got.ok()) << got.error().message;
    if (!got.ok() || *got == 0) return channels;
    EXPECT_LE(*got, block);
    for (std::size_t c = 0; c < channels.size(); ++c)
      channels[c].insert(channels[c].end(), buffers[c].begin(), buffers[c].begin() + *got);
  }
}

// The file through the sample-by-sample reader, split into channels.
std::vector<std::vector<float>> read_one_by_one(const std::string& path) {
  auto reader = WavReader::open(path);
  EXPECT_TRUE(reader.ok()) << path;
  std::vector<std::vector<float>> channels(reader->header().channels);
  std::size_t i = 0;
  double x;
  while (reader->next_scaled(x)) channels[i++ % channels.size()].push_back(static_cast<float>(x));
  return channels;
}

TEST(WavBlocks, AgreeWithSampleReadsForEveryFormatAndBlockSize) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> format;
    int channels;
    std::optional<unsigned> integer_bits;  // what the reader tells the measurements
  };
  const std::vector<Case> cases = {
      {"u8.wav", {"-b", "8"}, 2, 8},
      {"s16.wav", {"-b", "16"}, 1, 16},
      {"s24.wav", {"-b", "24"}, 3, 24},
      {"s24-stereo.wav", {"-b", "24"}, 2, 24},
      {"s32.wav", {"-b", "32", "-e", "signed-integer"}, 2, 32},
      {"f32.wav", {"-b", "32", "-e", "floating-point"}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    std::vector<std::string> args = {"-n", "-r", "44100", "-c", std::to_string(c.channels)};
    args.insert(args.end(), c.format.begin(), c.format.end());
    for (const std::string& a : {path, std::string("synth"), std::string("0.3"), std::string("pinknoise"),
                                 std::string("gain"), std::string("-3")})
      args.push_back(a);
    ASSERT_TRUE(testing::sox(args)) << c.name;
    const auto expected = read_one_by_one(path);
    for (std::size_t block : {1, 7, 4096, 100000}) {
      auto reader = open_wav_stream(path);
      ASSERT_TRUE(reader.ok()) << c.name;
      EXPECT_EQ((*reader)->channels(), static_cast<std::size_t>(c.channels));
      EXPECT_EQ((*reader)->total_frames(), expected[0].size());
      EXPECT_EQ((*reader)->integer_bits(), c.integer_bits) << c.name;
      EXPECT_EQ((*reader)->part_frame_samples(), 0u) << c.name;
      EXPECT_EQ(read_planar(**reader, block), expected) << c.name << " in blocks of " << block;
    }
  }
}

TEST(WavBlocks, SixtyFourBitReadsKeepEveryBitOfThirtyTwoBitIntegers) {
  TempFolder dir;
  const std::string path = dir.file("s32.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "signed-integer", path, "synth",
                            "0.1", "whitenoise"}));
  // The reader's own 64-bit reads, and the wide reads every block reader
  // offers, which the measurements use.
  for (const bool through_the_block_reader : {false, true}) {
    SCOPED_TRACE(through_the_block_reader ? "block reader" : "WAV reader");
    auto one = WavReader::open(path);
    auto blocks = WavReader::open(path);
    ASSERT_TRUE(one.ok() && blocks.ok());
    std::vector<double> left(1000), right(1000);
    double* const out[2] = {left.data(), right.data()};
    audio::BlockReader& reader = *blocks;
    auto got = through_the_block_reader ? reader.read_wide(std::span<double* const>(out), 1000)
                                        : blocks->read(std::span<double* const>(out), 1000);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, 1000u);
    for (std::size_t i = 0; i < 1000; ++i) {
      double l, r;
      ASSERT_TRUE(one->next_scaled(l) && one->next_scaled(r));
      ASSERT_EQ(left[i], l) << i;
      ASSERT_EQ(right[i], r) << i;
    }
  }
}

TEST(WavBlocks, ATrailingPartFrameIsNotDeliveredAndSeekingMovesWithinTheData) {
  TempFolder dir;
  const std::string path = dir.file("odd.wav");
  // Five samples of a stereo file: two whole frames and one lone sample.
  ASSERT_TRUE(write_wav_file(path, 48000, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.5f}).ok());
  std::vector<unsigned char> bytes = testing::read_bytes(path);
  bytes.resize(bytes.size() - 4);
  testing::write_bytes(path, bytes);

  auto reader = open_wav_stream(path);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ((*reader)->total_frames(), 2u);
  EXPECT_EQ((*reader)->part_frame_samples(), 1u) << "the lone sample is there, though never read";
  EXPECT_EQ(read_planar(**reader, 16), (std::vector<std::vector<float>>{{0.1f, 0.3f}, {0.2f, 0.4f}}));

  ASSERT_TRUE((*reader)->seek(1).ok());
  EXPECT_EQ(read_planar(**reader, 16), (std::vector<std::vector<float>>{{0.3f}, {0.4f}}));
  ASSERT_TRUE((*reader)->seek(99).ok()) << "past the end is the end";
  EXPECT_EQ(read_planar(**reader, 16), (std::vector<std::vector<float>>{{}, {}}));
}

TEST(StereoView, FollowsTheStudiosChannelRule) {
  TempFolder dir;
  const std::string mono = dir.file("mono.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "8000", "-c", "1", "-b", "16", mono, "synth", "0.2", "sine", "300"}));
  const std::string six = dir.file("six.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "8000", "-c", "6", "-b", "16", six, "synth", "0.2", "sine", "100", "sine",
                            "200", "sine", "300", "sine", "400", "sine", "500", "sine", "600"}));
  const auto mono_channels = read_one_by_one(mono);
  const auto six_channels = read_one_by_one(six);

  auto mono_stream = open_wav_stream(mono);
  ASSERT_TRUE(mono_stream.ok());
  auto stereo = audio::as_stereo(std::move(*mono_stream));
  EXPECT_EQ(stereo->channels(), 2u);
  EXPECT_EQ(read_planar(*stereo, 333),
            (std::vector<std::vector<float>>{mono_channels[0], mono_channels[0]}));

  auto six_stream = open_wav_stream(six);
  ASSERT_TRUE(six_stream.ok());
  stereo = audio::as_stereo(std::move(*six_stream));
  EXPECT_EQ(read_planar(*stereo, 500),
            (std::vector<std::vector<float>>{six_channels[0], six_channels[1]}));
}

TEST(InterleavedStereo, AnOddLastValueIsAFrameOfItsOwn) {
  const std::vector<float> samples = {1, 2, 3, 4, 5};
  audio::InterleavedStereoReader reader(samples, 100);
  EXPECT_EQ(reader.total_frames(), 3u);
  EXPECT_EQ(reader.part_frame_samples(), 0u);
  EXPECT_EQ(read_planar(reader, 2), (std::vector<std::vector<float>>{{1, 3, 5}, {2, 4, 5}}));

  // Wide reads of a reader of floats are its floats, widened.
  audio::InterleavedStereoReader again(samples, 100);
  std::vector<double> left(4, -1), right(4, -1);
  double* const out[2] = {left.data(), right.data()};
  auto got = again.read_wide(std::span<double* const>(out), 4);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 3u);
  EXPECT_EQ(left, (std::vector<double>{1, 3, 5, -1}));
  EXPECT_EQ(right, (std::vector<double>{2, 4, 5, -1}));
  EXPECT_EQ(again.integer_bits(), std::nullopt);
}

// Every reader seeks: what follows a seek is the stream from that frame,
// exactly as reading through to it would give; a seek past the end is the
// end. A decoded stream moves forward only and says so when asked back.
TEST(Seek, EveryReaderResumesAtTheFrameAskedFor) {
  TempFolder dir;
  const std::string mono = dir.file("mono.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "8000", "-c", "1", "-b", "16", mono, "synth", "0.5", "sine", "300"}));
  const std::string flac = dir.file("mono.flac");
  ASSERT_TRUE(testing::sox({mono, flac}));
  const std::vector<float> samples = {1, 2, 3, 4, 5, 6, 7};

  struct Case {
    const char* name;
    std::function<std::unique_ptr<audio::BlockReader>()> open;
  };
  const std::vector<Case> cases = {
      {"interleaved", [&] { return std::make_unique<audio::InterleavedStereoReader>(samples, 100); }},
      {"wav", [&] { return std::move(open_wav_stream(mono)).value(); }},
      {"stereo view", [&] { return audio::as_stereo(std::move(open_wav_stream(mono)).value()); }},
      {"decoded", [&] { return std::unique_ptr<audio::BlockReader>(std::move(audio::DecodedStream::open(flac)).value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = read_planar(*c.open(), 64);
    const std::size_t frames = whole[0].size();
    for (std::size_t to : {std::size_t{0}, std::size_t{1}, frames / 2, frames - 1}) {
      auto reader = c.open();
      ASSERT_TRUE(reader->seek(to).ok()) << to;
      const auto rest = read_planar(*reader, 100);
      for (std::size_t ch = 0; ch < whole.size(); ++ch) {
        EXPECT_EQ(rest[ch], std::vector<float>(whole[ch].begin() + static_cast<long>(to), whole[ch].end()))
            << "from frame " << to;
      }
    }
    auto past = c.open();
    ASSERT_TRUE(past->seek(frames + 1000).ok());
    EXPECT_EQ(read_planar(*past, 16)[0].size(), 0u) << "past the end is the end";
  }
  auto decoded = std::move(audio::DecodedStream::open(flac)).value();
  ASSERT_TRUE(decoded->seek(1000).ok());
  EXPECT_FALSE(decoded->seek(10).ok()) << "a decoded stream does not step back";
}

// Bytes the heap has handed out and not yet taken back.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(DecodedStream, StreamsPacketByPacketAndMatchesTheWholeDecode) {
  TempFolder dir;
  const std::string wav = dir.file("long.wav");
  const std::string flac = dir.file("long.flac");
  // Two and a half minutes of stereo noise: 53 MB as floats, six times the
  // ceiling below, so a decode that held the whole file could not pass.
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "150", "brownnoise",
                            "gain", "-20"}));
  ASSERT_TRUE(testing::sox({wav, flac}));

  auto stream = audio::DecodedStream::open(flac);
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  EXPECT_EQ((*stream)->sample_rate(), 44100u);
  EXPECT_EQ((*stream)->channels(), 2u);
  auto wav_stream = open_wav_stream(wav);
  ASSERT_TRUE(wav_stream.ok());

  // FLAC is lossless: the decoded blocks are the WAV's samples, read in
  // blocks of another size, while the heap stays far below the file.
  constexpr std::size_t kBlock = 3000;
  std::vector<float> left(kBlock), right(kBlock), wav_left(kBlock), wav_right(kBlock);
  float* const out[2] = {left.data(), right.data()};
  float* const wav_out[2] = {wav_left.data(), wav_right.data()};
  const std::size_t before = heap_in_use();
  std::size_t most = 0, frames = 0;
  for (;;) {
    auto got = (*stream)->read(out, kBlock);
    ASSERT_TRUE(got.ok()) << got.error().message;
    auto want = (*wav_stream)->read(wav_out, *got == 0 ? 1 : *got);
    ASSERT_TRUE(want.ok());
    ASSERT_EQ(*want, *got) << "at frame " << frames;
    if (*got == 0) break;
    ASSERT_TRUE(std::equal(left.begin(), left.begin() + *got, wav_left.begin())) << "at frame " << frames;
    ASSERT_TRUE(std::equal(right.begin(), right.begin() + *got, wav_right.begin())) << "at frame " << frames;
    frames += *got;
    most = std::max(most, heap_in_use() - std::min(before, heap_in_use()));
  }
  EXPECT_EQ(frames, 150u * 44100);
  EXPECT_LT(most, std::size_t{8} << 20) << "bytes held while streaming";
}

}  // namespace
}  // namespace sorvani::audio
