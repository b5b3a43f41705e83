/*
 * Makes short tones with sox and ffmpeg, decodes them with decode_audio_file and compares samples,
 * rate, channel count and error text with what went in. The fixture tests share one stereo
 * reference, synthesized once for the suite and read back through WavReader, so that lossless
 * formats can be compared float for float and lossy ones by correlation once their delay is found.
 * The remaining tests that need files build them in a folder of their own. Decoded samples are
 * interleaved stereo whatever the source holds, while the channels field keeps the source's own
 * count. sox and ffmpeg must be runnable, with the encoders named in the cases.
 */
#include "daw/audio/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "daw/audio/wav.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::audio {
namespace {

using testing::TempFolder;

// Narrows the reader's doubles to float, the type of the decoder's samples, so both sides can be
// compared exactly. A file that does not open records a test failure and gives an empty vector,
// because EXPECT does not leave the function.
std::vector<float> read_wav_floats(const std::string& path) {
  auto reader = WavReader::open(path);
  EXPECT_TRUE(reader.ok()) << path;
  std::vector<float> out;
  if (!reader.ok()) return out;
  double x;
  while (reader->next_scaled(x)) out.push_back(static_cast<float>(x));
  return out;
}

// One channel of interleaved stereo samples.
std::vector<double> channel(const std::vector<float>& stereo, int which) {
  std::vector<double> out;
  // Starting at the channel's own index and stepping by two picks 0, 2, 4 for the left and 1, 3, 5
  // for the right.
  for (std::size_t i = static_cast<std::size_t>(which); i < stereo.size(); i += 2) out.push_back(stereo[i]);
  return out;
}

// Normalized by the energy of both windows, so a change of gain does not matter: the same shape
// gives 1, an inverted one -1 and unrelated sounds something near 0. Nothing checks the ranges
// here; the caller must keep both windows of n samples inside their vectors.
double correlation(const std::vector<double>& a, std::size_t a_from, const std::vector<double>& b,
                   std::size_t b_from, std::size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += a[a_from + i] * b[b_from + i];
    aa += a[a_from + i] * a[a_from + i];
    bb += b[b_from + i] * b[b_from + i];
  }
  // A silent window has no energy and would divide by zero, so it counts as no resemblance.
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Encoder delay of `decoded` against `reference`: the lag that correlates
// best. The reference window's energy is the same at every lag and the
// decoded window's slides by one sample, so only the cross term is summed
// anew for each of the thousands of lags tried.
std::size_t best_lag(const std::vector<double>& decoded, const std::vector<double>& reference,
                     std::size_t from, std::size_t n, std::size_t max_lag) {
  double bb = 0, aa = 0;
  // The bound guards only the decoded side, which may be short. The reference must hold from + n
  // samples by itself.
  for (std::size_t i = 0; i < n && from + i < decoded.size(); ++i) {
    bb += reference[from + i] * reference[from + i];
    aa += decoded[from + i] * decoded[from + i];
  }
  std::size_t best = 0;
  // Below any correlation, so the first lag tried is taken as a start.
  double best_c = -2.0;
  // Stops early when the shifted window would run past the end of the decoded samples.
  for (std::size_t lag = 0; lag <= max_lag && from + lag + n <= decoded.size(); ++lag) {
    if (lag > 0) {
      // Slides the energy window by one sample: going from lag 0 to lag 1 adds decoded[from + n]
      // and removes decoded[from].
      const double in = decoded[from + lag + n - 1];
      const double out = decoded[from + lag - 1];
      aa += in * in - out * out;
    }
    double ab = 0;
    for (std::size_t i = 0; i < n; ++i) ab += decoded[from + lag + i] * reference[from + i];
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    // The strict comparison keeps the smallest lag when two correlate equally.
    if (c > best_c) {
      best_c = c;
      best = lag;
    }
  }
  return best;
}

// Every fixture is made once from one stereo reference: a rising sweep on
// the left and a falling one on the right, so swapped or duplicated channels
// show and a codec's delay has a single best alignment.
class DecodeFormats : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the reference must not be changed by a test:
  // the later ones compare against the same samples.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempFolder>();
    reference_path_ = dir_->file("reference.wav");
    // One second at 44100 Hz, so 44100 frames or 88200 interleaved floats. The gain of -6 dB
    // leaves peaks near 0.5, which the loudness limit of 0.3 in the damage test relies on. Sixteen
    // bits fit unchanged into each of the lossless formats tried.
    ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", reference_path_, "synth", "1",
                              "sine", "200-2000", "sine", "3000-500", "gain", "-6"}));
    reference_ = read_wav_floats(reference_path_);
  }
  // Releases the folder when the suite ends instead of leaving it to the destruction of statics at
  // program exit.
  static void TearDownTestSuite() { dir_.reset(); }

  // Encodes the reference with ffmpeg's output options into `name`.
  static std::string encode(const std::string& name, const std::vector<std::string>& options) {
    // The name's extension selects ffmpeg's container unless the options give one with -f. A
    // failed run is recorded but the path is still returned, so the caller's decode then fails as
    // well.
    const std::string path = dir_->file(name);
    std::vector<std::string> args{"-i", reference_path_};
    // ffmpeg applies options to the next file named, so these must stand after the input and
    // before the output path.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    EXPECT_TRUE(testing::ffmpeg(args)) << name;
    return path;
  }

  // Static because gtest makes a new fixture object for each test, while the encoded reference has
  // to outlive them all.
  static std::unique_ptr<TempFolder> dir_;
  static std::string reference_path_;
  static std::vector<float> reference_;
};

std::unique_ptr<TempFolder> DecodeFormats::dir_;
std::string DecodeFormats::reference_path_;
std::vector<float> DecodeFormats::reference_;

// One encoding to try: the file name, whose extension picks the container, and ffmpeg's output
// options, which pick the codec.
struct FormatCase {
  const char* file;
  std::vector<std::string> options;
};

// The source has 16 bits, which wider integers, floats and doubles hold without rounding. Exact
// equality can therefore be asked of all these formats, whatever their sample width.
TEST_F(DecodeFormats, LosslessFormatsDecodeToTheExactSamples) {
  const std::vector<FormatCase> cases = {
      {"pcm16.wav", {"-c:a", "pcm_s16le"}},
      {"pcm24.wav", {"-c:a", "pcm_s24le"}},
      {"pcm32.wav", {"-c:a", "pcm_s32le"}},
      {"float.wav", {"-c:a", "pcm_f32le"}},
      {"double.wav", {"-c:a", "pcm_f64le"}},
      {"flac.flac", {"-c:a", "flac"}},
      {"alac.m4a", {"-c:a", "alac"}},
      {"pcm.mkv", {"-c:a", "pcm_s16le"}},
      {"flac.ogg", {"-c:a", "flac"}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_audio_file(encode(c.file, c.options));
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().message;
    EXPECT_EQ(decoded->sample_rate, 44100u) << c.file;
    EXPECT_EQ(decoded->channels, 2) << c.file;
    // Vector equality also compares the length, so a single added or missing frame fails here.
    EXPECT_EQ(decoded->samples, reference_) << c.file;
  }
}

// Lossy codecs may shift, pad and alter the signal, so the length is only bounded and the shape is
// compared by correlation at the best lag.
TEST_F(DecodeFormats, LossyFormatsMatchTheReferenceAfterTheirDelay) {
  const std::vector<FormatCase> cases = {
      {"lame.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"adts.aac", {"-c:a", "aac", "-b:a", "192k", "-f", "adts"}},
      {"aac.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"vorbis.ogg", {"-c:a", "libvorbis", "-q:a", "6"}},
      {"vorbis.mkv", {"-c:a", "libvorbis", "-q:a", "6"}},
      {"vorbis.webm", {"-c:a", "libvorbis", "-q:a", "6"}},
      {"ima.wav", {"-c:a", "adpcm_ima_wav"}},
      {"ms.wav", {"-c:a", "adpcm_ms"}},
      {"u8.wav", {"-c:a", "pcm_u8"}},
  };
  const std::vector<double> ref_left = channel(reference_, 0);
  const std::vector<double> ref_right = channel(reference_, 1);
  // The window starts at 0.1 s and lasts 0.5 s, ending at sample 26460. Shifted by the largest lag
  // of 4096 it ends at 30556, well inside the 43076 samples per channel that the length check
  // below requires at least.
  const std::size_t from = 4410;
  const std::size_t n = 22050;
  for (const auto& c : cases) {
    auto decoded = decode_audio_file(encode(c.file, c.options));
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().message;
    EXPECT_EQ(decoded->sample_rate, 44100u) << c.file;
    EXPECT_EQ(decoded->channels, 2) << c.file;
    const std::vector<double> left = channel(decoded->samples, 0);
    const std::vector<double> right = channel(decoded->samples, 1);
    // An assertion, not an expectation: the correlations below index the channels without
    // checking, so a short result must end the test here.
    ASSERT_GE(left.size(), ref_left.size() - 1024) << c.file;
    EXPECT_LE(left.size(), ref_left.size() + 8192) << c.file;
    // The lag is found on the left channel alone and reused for the right, so channels that
    // drifted apart would also fail.
    const std::size_t lag = best_lag(left, ref_left, from, n, 4096);
    EXPECT_GT(correlation(left, from + lag, ref_left, from, n), 0.995) << c.file;
    EXPECT_GT(correlation(right, from + lag, ref_right, from, n), 0.995) << c.file;
    // The channels keep their order: left does not resemble the right reference.
    EXPECT_LT(std::fabs(correlation(left, from + lag, ref_right, from, n)), 0.2) << c.file;
  }
}

// The expected samples come from WavReader on the 8-bit file itself, not from the reference,
// because rounding to 8 bits has already changed them.
TEST_F(DecodeFormats, EightBitSamplesAreCentredLikeOurReaderDoes) {
  const std::string path = encode("u8-exact.wav", {"-c:a", "pcm_u8"});
  auto decoded = decode_audio_file(path);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->samples, read_wav_floats(path));
}

TEST_F(DecodeFormats, CallsOnSeveralThreadsAgree) {
  const std::string path = encode("threads.ogg", {"-c:a", "libvorbis"});
  auto first = decode_audio_file(path);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Sized before the threads start, so the references they capture stay valid. Each thread writes
  // only its own element and needs no lock.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, &path] {
      auto decoded = decode_audio_file(path);
      // A failed decode leaves the element empty, and the comparison after the join reports it on
      // the main thread.
      if (decoded.ok()) result = std::move(decoded->samples);
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, first->samples);
}

TEST_F(DecodeFormats, NamesWithoutAnExtensionAreRecognisedByContent) {
  const std::string flac = encode("named.flac", {"-c:a", "flac"});
  // The bytes are FLAC under all three names: one has no extension, one is only a leading dot and
  // a word, and one claims a different format. Decoding to the reference shows that the name does
  // not decide.
  for (const char* name : {"noextension", ".wav", "misnamed.mp3"}) {
    const std::string path = dir_->file(name);
    std::filesystem::copy_file(flac, path, std::filesystem::copy_options::overwrite_existing);
    auto decoded = decode_audio_file(path);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message;
    EXPECT_EQ(decoded->samples, reference_) << name;
  }
}

TEST_F(DecodeFormats, FilesThatEndEarlyGiveTheSamplesBeforeTheEnd) {
  const std::vector<FormatCase> cases = {
      {"cut.wav", {"-c:a", "pcm_s16le"}},
      {"cut.flac", {"-c:a", "flac"}},
      {"cut.mp3", {"-c:a", "libmp3lame"}},
  };
  for (const auto& c : cases) {
    const std::string path = encode(c.file, c.options);
    // Multiplies before dividing to keep integer precision: 1000 bytes become 600. The headers are
    // not rewritten, so the WAV still declares the full length of its data.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
    auto decoded = decode_audio_file(path);
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error().message;
    // Between 17640 and 35280 frames of the original 44100. The range is wide around 60% because
    // compressed bytes are not spread evenly over time.
    EXPECT_GT(frame_count(*decoded), 44100u * 4 / 10) << c.file;
    EXPECT_LT(frame_count(*decoded), 44100u * 8 / 10) << c.file;
  }
}

// One second at 128 kbit/s is about 16000 bytes, or some 418 bytes per MP3 frame, so overwriting
// 600 bytes from the middle spoils more than one frame. Getting over 80% of the length back means
// decoding went on after the damage.
TEST_F(DecodeFormats, DamageInTheMiddleIsSkipped) {
  const std::string path = encode("damaged.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  std::vector<unsigned char> bytes = testing::read_bytes(path);
  // A fixed pattern instead of random bytes, so that every run damages the file in the same way.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = static_cast<unsigned char>(i * 37);
  testing::write_bytes(path, bytes);
  auto decoded = decode_audio_file(path);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_GT(frame_count(*decoded), 44100u * 8 / 10);
  // Sound on both sides of the damage.
  const std::vector<double> left = channel(decoded->samples, 0);
  double early = 0, late = 0;
  // Leaves out 2000 samples at either end, where encoder delay and padding can be silent. The
  // early window ends before the middle of the second; the late one begins 12000 samples before
  // the end.
  for (std::size_t i = 2000; i < 12000; ++i) early = std::max(early, std::fabs(left[i]));
  for (std::size_t i = left.size() - 12000; i < left.size() - 2000; ++i) late = std::max(late, std::fabs(left[i]));
  EXPECT_GT(early, 0.3);
  EXPECT_GT(late, 0.3);
}

TEST(Decode, MonoIsDuplicatedAndExtraChannelsAreDropped) {
  TempFolder dir;
  const std::string mono = dir.file("mono.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "8000", "-c", "1", "-b", "16", mono, "synth", "0.2", "sine", "300"}));
  auto decoded = decode_audio_file(mono);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->channels, 1);
  EXPECT_EQ(decoded->sample_rate, 8000u);
  const std::vector<float> source = read_wav_floats(mono);
  // Mono sources still decode to stereo frames: 0.2 s at 8000 Hz is 1600 source samples and 3200
  // decoded ones.
  ASSERT_EQ(decoded->samples.size(), 2 * source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(decoded->samples[2 * i], source[i]);
    ASSERT_EQ(decoded->samples[2 * i + 1], source[i]);
  }

  const std::string six = dir.file("six.wav");
  ASSERT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "6", "-b", "16", six, "synth", "0.1", "sine", "100", "sine",
                            "200", "sine", "300", "sine", "400", "sine", "500", "sine", "600"}));
  auto surround = decode_audio_file(six);
  ASSERT_TRUE(surround.ok()) << surround.error().message;
  EXPECT_EQ(surround->channels, 6);
  const std::vector<float> all = read_wav_floats(six);
  // Two of six channels remain, which is a third of the samples: 4800 frames shrink from 28800
  // values to 9600.
  ASSERT_EQ(surround->samples.size(), all.size() / 3);
  for (std::size_t f = 0; f < all.size() / 6; ++f) {
    // Channels 0 and 1 must come through unchanged. Each source channel has its own frequency, so
    // a mix or a wrong pick would show.
    ASSERT_EQ(surround->samples[2 * f], all[6 * f]);
    ASSERT_EQ(surround->samples[2 * f + 1], all[6 * f + 1]);
  }
}

TEST(Decode, RefusesWhatItCannotReadWithItsText) {
  TempFolder dir;
  const std::string text = dir.file("notes.txt");
  testing::write_bytes(text, std::vector<unsigned char>(2000, 'a'));
  const std::string empty = dir.file("empty.wav");
  testing::write_bytes(empty, {});
  const std::string aiff = dir.file("tone.aiff");
  ASSERT_TRUE(testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", aiff, "synth", "0.2", "sine", "440"}));
  const std::string opus = dir.file("tone.opus");
  const std::string opus_mkv = dir.file("opus.mkv");
  // The same codec in two containers: both must get as far as naming the missing decoder instead
  // of being refused as unreadable.
  for (const auto& out : {opus, opus_mkv}) {
    ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:a", "libopus", out}));
  }
  const std::string video = dir.file("video.mkv");
  ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.2:size=32x32", "-c:v", "ffv1", video}));
  const std::string header_only = dir.file("header-only.wav");
  // A well-formed WAV without samples, which tells a file that opens but yields nothing from one
  // that cannot be read.
  ASSERT_TRUE(write_wav_file(header_only, 48000, {}).ok());

  struct Case {
    std::string path;
    std::string expected;
    // Set where a cause follows the fixed text; the other messages are compared whole.
    bool prefix_only;
  };
  const std::vector<Case> cases = {
      {text, "not a readable audio file: ", true},
      {empty, "not a readable audio file: ", true},
      {aiff, "not a readable audio file: ", true},
      {opus, "no decoder: ", true},
      {opus_mkv, "no decoder: ", true},
      {video, "no audio track in the file", false},
      {header_only, "the file decoded to no audio", false},
      {dir.file("missing.wav"), dir.file("missing.wav") + ": No such file or directory (os error 2)", false},
      {dir.path().string(), dir.path().string() + ": Is a directory (os error 21)", false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_audio_file(c.path);
    ASSERT_FALSE(decoded.ok()) << c.path;
    const std::string& message = decoded.error().message;
    if (c.prefix_only) {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test.
      EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.path << ": " << message;
      EXPECT_GT(message.size(), c.expected.size()) << "the cause must be named: " << message;
    } else {
      EXPECT_EQ(message, c.expected) << c.path;
    }
  }
}

// The hint keeps the letter case and leaves out the dot. A leading dot does not begin an
// extension, nor does a dot in a folder name. A byte that is not valid UTF-8 gives no hint, while
// a valid two-byte character is returned as it is.
TEST(Decode, ExtensionHint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/song.FLAC", "FLAC"}, {"song", ""}, {".wav", ""}, {"dir.x/name", ""}, {"..", ""}, {"a.b.mp3", "mp3"}, {"a.\xff", ""}, {"a.\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(file_extension_hint(path), ext) << path;
}

}  // namespace
}  // namespace sorvani::audio

namespace sorvani::audio {
namespace {

// The first stream is one second of stereo at 44100 Hz, the second two seconds of mono at 22050
// Hz. Only the first may be decoded, since one result has a single rate and channel count.
TEST(Decode, ChainedOggEndsWhereTheParametersChange) {
  TempFolder dir;
  const std::string first = dir.file("first.ogg");
  const std::string second = dir.file("second.ogg");
  ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-ac", "2",
                               "-c:a", "libvorbis", first}));
  ASSERT_TRUE(testing::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2:sample_rate=22050", "-c:a",
                               "libvorbis", second}));
  std::vector<unsigned char> chained = testing::read_bytes(first);
  const std::vector<unsigned char> tail = testing::read_bytes(second);
  // Ogg allows streams to follow one another, so joining the bytes of two files gives a valid
  // chained file.
  chained.insert(chained.end(), tail.begin(), tail.end());
  const std::string path = dir.file("chained.ogg");
  testing::write_bytes(path, chained);

  auto decoded = decode_audio_file(path);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->sample_rate, 44100u);
  EXPECT_EQ(decoded->channels, 2);
  // The tolerance covers the codec's block padding; samples of the second stream would exceed it
  // by far.
  EXPECT_NEAR(static_cast<double>(frame_count(*decoded)), 44100.0, 2048.0);
}

}  // namespace
}  // namespace sorvani::audio
