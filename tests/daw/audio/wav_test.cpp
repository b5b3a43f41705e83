/*
 * Checks WavReader against WAV files assembled byte by byte, and WavWriter by its exact bytes and
 * by what sox, soxi and ffprobe say of its files. The builders nest: fmt_body and samples16 make
 * chunk bodies, chunk adds the id, size and padding, and riff wraps the chunks into a file that a
 * test writes to a temporary folder. A reader checks the header when it is opened and then hands
 * out samples until a next call returns false. A writer is created, fed, and completed either by
 * finalize or by its destruction, and the tests cover both ends.
 */
#include "daw/audio/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "support/files.h"
#include "support/programs.h"
#include "support/shown_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::audio {
namespace {

using Bytes = std::vector<unsigned char>;
using testing::TempFolder;

// Low byte first, as RIFF stores numbers: 0xFFFE becomes FE FF.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
// Four bytes, lowest first: 48000 is 0xBB80 and becomes 80 BB 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Reverses put32; the caller must make sure that four bytes exist at the offset. The top byte is
// widened to unsigned before its shift, because a value of 0x80 or more shifted by 24 would not
// fit a signed int.
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The defaults describe a consistent header, 48 kHz stereo with 16 bits, from which a test changes
// only the fields it is about. Derived from them, the block is 4 bytes and the byte rate 192000.
struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
  int block_align = -1;  // -1: channels * bits / 8
  int byte_rate = -1;    // -1: block_align * rate
};

// Lays out the 16 bytes of a plain fmt chunk in the order the format fixes. The tail, if given,
// follows directly and makes the longer variants, such as 18 bytes with a two-byte tail or 40 with
// extensible_tail.
Bytes fmt_body(const Fmt& f, const Bytes& tail = {}) {
  // Only a negative value asks for the derived one, so a test can still state 0. The division
  // rounds down: one channel of 12 bits would derive a block of 1 byte.
  const std::uint16_t block =
      f.block_align >= 0 ? static_cast<std::uint16_t>(f.block_align) : static_cast<std::uint16_t>(f.channels * f.bits / 8);
  Bytes b;
  put16(b, f.tag);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.byte_rate >= 0 ? static_cast<std::uint32_t>(f.byte_rate) : block * f.rate);
  put16(b, block);
  put16(b, f.bits);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The extension of the extensible format: size 22, valid bits, mask, GUID.
Bytes extensible_tail(std::uint16_t cb_size, std::uint16_t valid_bits, std::uint16_t sub_format,
                      bool known_guid = true) {
  // Gives 24 bytes: the size field itself and the 22 bytes it counts. The size is a parameter so
  // that a test can declare a wrong one while the layout stays the same.
  Bytes b;
  put16(b, cb_size);
  put16(b, valid_bits);
  put32(b, 3);
  put16(b, sub_format);
  const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), tail, tail + 14);
  // Changes only the last byte, leaving the sub-format number valid, so a refusal shows that the
  // rest of the identifier is compared too.
  if (!known_guid) b.back() = 0x72;
  return b;
}

// The id must have four characters, which is why "fmt " carries a space. A declared size of 0 or
// more replaces the true one in the header without touching the body, which is how a lying file is
// made.
Bytes chunk(const char* id, const Bytes& body, std::int64_t declared = -1) {
  Bytes b(id, id + 4);
  put32(b, declared >= 0 ? static_cast<std::uint32_t>(declared) : static_cast<std::uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // RIFF chunks start at even offsets. The pad byte is not counted in the size: a body of 3 bytes
  // declares 3 and takes up 4.
  if (body.size() % 2 == 1) b.push_back(0);
  return b;
}

Bytes riff(const std::vector<Bytes>& chunks, const char* form = "WAVE") {
  Bytes b{'R', 'I', 'F', 'F'};
  Bytes inner(form, form + 4);
  for (const auto& c : chunks) inner.insert(inner.end(), c.begin(), c.end());
  // The size covers the form name and the chunks but not the 8 bytes before them, so a file
  // without chunks declares 4.
  put32(b, static_cast<std::uint32_t>(inner.size()));
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

Bytes samples16(std::initializer_list<std::int16_t> values) {
  Bytes b;
  // The cast to unsigned keeps the two's complement bits: -32768 is stored as 00 80.
  for (auto v : values) put16(b, static_cast<std::uint16_t>(v));
  return b;
}

// One malformed file with the complete error text expected for it; the name only labels a failure.
struct RefusalCase {
  const char* name;
  Bytes file;
  std::string message;
};

const std::string kIll = "Ill-formed WAVE file: ";

TEST(WavReader, RefusesMalformedFilesWithTheirDefect) {
  const Bytes data = chunk("data", samples16({1, 2}));
  // The derived block would be 0 for this header and for the one with zero bits. Stating it keeps
  // block and byte rate nonzero and in agreement, so the field under test is what stands out.
  const Fmt zero_channels{.channels = 0, .block_align = 4};
  const Fmt bits_zero{.channels = 1, .bits = 0, .block_align = 2};
  const Fmt bits_12{.channels = 1, .bits = 12, .block_align = 2};
  // Two channels in a block of 4 bytes leave 2 bytes a sample, too few for the 3 that 24 bits
  // need.
  const Fmt too_wide{.bits = 24, .block_align = 4};
  // A block of 4 bytes at 48000 Hz calls for 192000 bytes a second, so this value contradicts the
  // other fields.
  const Fmt inconsistent{.byte_rate = 1234};
  const Fmt pcm32{.bits = 32};
  const Fmt float64{.tag = 3, .bits = 64};
  const Fmt float32{.tag = 3, .bits = 32};
  const Fmt ext16{.tag = 0xFFFE};
  const Fmt adpcm{.tag = 2};

  // The whole file has 36 bytes. Cutting 6 leaves 10 of the 16 that the fmt chunk still declares,
  // so the end falls inside the chunk.
  Bytes cut_fmt = riff({chunk("fmt ", fmt_body({}))});
  cut_fmt.resize(cut_fmt.size() - 6);

  const std::vector<RefusalCase> cases = {
      {"empty file", {}, kIll + "no RIFF tag found"},
      {"an mp3 frame", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}, kIll + "no RIFF tag found"},
      {"another form", riff({data}, "AVI "), kIll + "no WAVE tag found"},
      {"data before fmt", riff({data, chunk("fmt ", fmt_body({}))}), kIll + "missing fmt chunk"},
      {"no chunks at all", riff({}), kIll + "missing fmt chunk"},
      {"short fmt", riff({chunk("fmt ", Bytes(14, 0)), data}), kIll + "invalid fmt chunk size"},
      {"pcm fmt of 20 bytes", riff({chunk("fmt ", fmt_body({}, Bytes(4, 0))), data}),
       kIll + "unexpected fmt chunk size"},
      {"float fmt with extra bytes", riff({chunk("fmt ", fmt_body(float32, {2, 0})), data}),
       kIll + "unexpected WAVEFORMATEX size"},
      {"extensible of the wrong size", riff({chunk("fmt ", fmt_body(ext16, extensible_tail(20, 16, 1))), data}),
       kIll + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"byte rate disagrees", riff({chunk("fmt ", fmt_body(inconsistent)), data}), kIll + "inconsistent fmt chunk"},
      {"zero channels", riff({chunk("fmt ", fmt_body(zero_channels)), data}), kIll + "file contains zero channels"},
      {"zero bits", riff({chunk("fmt ", fmt_body(bits_zero)), data}), kIll + "bits per sample is 0"},
      {"12 bits", riff({chunk("fmt ", fmt_body(bits_12)), data}), kIll + "bits per sample is not a multiple of 8"},
      {"32-bit pcm in the extended header", riff({chunk("fmt ", fmt_body(pcm32, {0, 0})), data}),
       kIll + "bits per sample is not 8 or 16"},
      {"64-bit float", riff({chunk("fmt ", fmt_body(float64)), data}), kIll + "bits per sample is not 32"},
      {"bits wider than the block", riff({chunk("fmt ", fmt_body(too_wide)), data}),
       kIll + "sample bits exceeds size of sample"},
      {"half a sample of data", riff({chunk("fmt ", fmt_body({})), chunk("data", {1, 2, 3})}),
       kIll + "data chunk length is not a multiple of sample size"},
      {"adpcm", riff({chunk("fmt ", fmt_body(adpcm)), data}), "The wave format of the file is not supported."},
      {"unknown extensible sub-format",
       riff({chunk("fmt ", fmt_body(ext16, extensible_tail(22, 16, 1, false))), data}),
       "The wave format of the file is not supported."},
      {"file ends inside the header", Bytes{'R', 'I', 'F', 'F', 0, 0}, "Failed to read enough bytes."},
      {"file ends inside fmt", cut_fmt, "Failed to read enough bytes."},
      {"no data chunk after fmt", riff({chunk("fmt ", fmt_body({}))}), "Failed to read enough bytes."},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("case.wav");
    testing::write_bytes(path, c.file);
    auto reader = WavReader::open(path);
    ASSERT_FALSE(reader.ok()) << c.name;
    EXPECT_EQ(reader.error().message, c.message) << c.name;
  }
}

// The reader's message holds the system text alone; the path that decode_audio_file puts in front
// is not part of it.
TEST(WavReader, MissingFileGivesTheSystemText) {
  auto reader = WavReader::open("/nonexistent/sorvani/a.wav");
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error().message, "No such file or directory (os error 2)");
}

// The LIST and junk chunks have odd lengths, 3 and 1, so each is followed by a pad byte. A reader
// that ignored it would look for the next id one byte too early.
TEST(WavReader, SkipsUnknownChunksWithTheirPadByte) {
  TempFolder dir;
  const std::string path = dir.file("padded.wav");
  const Fmt mono{.channels = 1};
  testing::write_bytes(path, riff({chunk("LIST", {'a', 'b', 'c'}), chunk("fmt ", fmt_body(mono)),
                                   chunk("junk", {1}), chunk("data", samples16({16384, -32768, 32767}))}));
  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  EXPECT_EQ(reader->header().channels, 1);
  EXPECT_EQ(reader->header().sample_count, 3u);
  std::vector<double> values;
  double x;
  while (reader->next_scaled(x)) values.push_back(x);
  // Scaling divides 16-bit values by 32768: 16384 gives 0.5 and -32768 gives -1, while 32767 stays
  // just below 1. All three are exact in a double, so equality can be asked for.
  EXPECT_EQ(values, (std::vector<double>{0.5, -1.0, 32767.0 / 32768.0}));
}

TEST(WavReader, DataSizeLargerThanTheFileIsCutToWhatIsThere) {
  TempFolder dir;
  const std::string path = dir.file("lying.wav");
  // Ten bytes of samples under a size of nearly 2 GiB.
  Bytes file = riff({chunk("fmt ", fmt_body({})), chunk("data", samples16({1, 2, 3, 4, 5}), 0x7FFFFFF0)});
  testing::write_bytes(path, file);
  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  // The count is in samples over all channels, not frames: the five present are kept even though
  // they do not fill the last stereo frame.
  EXPECT_EQ(reader->header().sample_count, 5u);
  std::int32_t v;
  int count = 0;
  while (reader->next_int(v)) ++count;
  EXPECT_EQ(count, 5);
}

TEST(WavReader, DecodesEveryIntegerWidthAndFloat) {
  // One encoding with the values expected from it. Exactly one of the two value lists is filled,
  // and the loop chooses next_int or next_float by whether ints is empty.
  struct Case {
    const char* name;
    Fmt fmt;
    Bytes tail;
    Bytes data;
    std::vector<std::int32_t> ints;  // empty for float files
    std::vector<float> floats;
  };
  const Fmt u8{.channels = 1, .bits = 8};
  const Fmt s24{.channels = 1, .bits = 24};
  // 32-bit integers are accepted with the plain 16-byte fmt chunk, while the refusal test shows
  // the same width turned down when the two extra bytes of the extended header follow.
  const Fmt s32{.channels = 1, .bits = 32};
  const Fmt f32{.tag = 3, .channels = 1, .bits = 32};
  const Fmt ext24{.tag = 0xFFFE, .channels = 1, .bits = 24};
  const Fmt extf{.tag = 0xFFFE, .channels = 1, .bits = 32};
  Bytes floats;
  for (float f : {0.25f, -1.5f}) {
    std::uint32_t u;
    // Copies the bits of the float, so that put32 writes them in file order whatever the byte
    // order of the machine.
    std::memcpy(&u, &f, 4);
    put32(floats, u);
  }
  // Worked values: an 8-bit 0 is centred to -128 and 128 to 0; the 24-bit bytes 00 00 80 extend
  // their sign to -8388608. The lowest 32-bit value is written as a subtraction because 2147483648
  // does not fit an int literal.
  const std::vector<Case> cases = {
      {"unsigned 8-bit is centred", u8, {}, {0, 128, 255}, {-128, 0, 127}, {}},
      {"24-bit sign extends", s24, {}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, {-1, -8388608, 8388607}, {}},
      {"32-bit", s32, {}, {0, 0, 0, 0x80, 1, 0, 0, 0}, {-2147483647 - 1, 1}, {}},
      {"24-bit extensible", ext24, extensible_tail(22, 24, 1), {0x00, 0x00, 0x40}, {4194304}, {}},
      {"float", f32, {}, floats, {}, {0.25f, -1.5f}},
      {"float extensible", extf, extensible_tail(22, 32, 3), floats, {}, {0.25f, -1.5f}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("case.wav");
    testing::write_bytes(path, riff({chunk("fmt ", fmt_body(c.fmt, c.tail)), chunk("data", c.data)}));
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader.ok()) << c.name << ": " << reader.error().message;
    if (!c.ints.empty()) {
      EXPECT_EQ(reader->header().format, WavSampleFormat::integer) << c.name;
      std::vector<std::int32_t> got;
      std::int32_t v;
      while (reader->next_int(v)) got.push_back(v);
      EXPECT_EQ(got, c.ints) << c.name;
    } else {
      EXPECT_EQ(reader->header().format, WavSampleFormat::float32) << c.name;
      std::vector<float> got;
      float v;
      while (reader->next_float(v)) got.push_back(v);
      EXPECT_EQ(got, c.floats) << c.name;
    }
  }
}

// Checks the reader against files from an independent writer, so that a mistake shared by the
// builders above and the reader would not go unnoticed.
TEST(WavReader, ReadsWhatSoxWrites) {
  TempFolder dir;
  struct Case {
    const char* name;
    std::vector<std::string> format;
    std::uint16_t bits;
    WavSampleFormat kind;
  };
  const std::vector<Case> cases = {
      {"8-bit", {"-b", "8", "-e", "unsigned-integer"}, 8, WavSampleFormat::integer},
      {"16-bit", {"-b", "16"}, 16, WavSampleFormat::integer},
      {"24-bit", {"-b", "24"}, 24, WavSampleFormat::integer},
      {"32-bit", {"-b", "32", "-e", "signed-integer"}, 32, WavSampleFormat::integer},
      {"float", {"-b", "32", "-e", "floating-point"}, 32, WavSampleFormat::float32},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".wav");
    std::vector<std::string> args{"-n", "-r", "22050", "-c", "2"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    // The format options before the path describe the output file, and the words after it are
    // effects, so this order must be kept.
    args.insert(args.end(), {path, "synth", "0.1", "sine", "440", "gain", "-6"});
    ASSERT_TRUE(testing::sox(args)) << c.name;
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader.ok()) << c.name << ": " << reader.error().message;
    EXPECT_EQ(reader->header().sample_rate, 22050u) << c.name;
    EXPECT_EQ(reader->header().channels, 2) << c.name;
    EXPECT_EQ(reader->header().bits_per_sample, c.bits) << c.name;
    EXPECT_EQ(reader->header().format, c.kind) << c.name;
    // 0.1 s at 22050 Hz is 2205 frames, each with two samples.
    EXPECT_EQ(reader->header().sample_count, 2u * 2205u) << c.name;
    double peak = 0.0;
    double x;
    while (reader->next_scaled(x)) peak = std::max(peak, std::fabs(x));
    // A gain of -6 dB is a factor of about 0.501. The tolerance of 0.01 leaves room for one step
    // of the 8-bit format, 1/128 or about 0.008.
    EXPECT_NEAR(peak, 0.5, 0.01) << c.name;
  }
}

// Five samples leave the last stereo frame half full. The file must hold six, so 24 bytes of data
// follow the header.
TEST(WavWriter, WritesTheFloatLayoutAndFramesOddSampleCounts) {
  TempFolder dir;
  const std::string path = dir.file("five.wav");
  const std::vector<float> samples{0.5f, -0.5f, 0.25f, -0.25f, 1.0f};
  ASSERT_TRUE(write_wav_file(path, 48000, samples).ok());
  const Bytes b = testing::read_bytes(path);
  ASSERT_EQ(b.size(), 58u + 24u);
  // The 58 bytes are 12 for RIFF and form, 26 for fmt, 12 for fact and 8 for the head of data.
  // Building them field by field pins the layout independently of the reader.
  const Bytes expected_header = [] {
    Bytes h{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 82 bytes in the file make 74 here.
    put32(h, 50 + 24);
    for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<unsigned char>(c));
    // Two bytes more than the plain form, because the float header ends with the size of an
    // extension, which is 0.
    put32(h, 18);
    put16(h, 3);
    put16(h, 2);
    put32(h, 48000);
    put32(h, 384000);
    put16(h, 8);
    put16(h, 32);
    put16(h, 0);
    for (char c : std::string("fact")) h.push_back(static_cast<unsigned char>(c));
    put32(h, 4);
    // The fact chunk counts frames, so the six stored samples give 3.
    put32(h, 3);
    for (char c : std::string("data")) h.push_back(static_cast<unsigned char>(c));
    put32(h, 24);
    return h;
  }();
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 58), expected_header);

  auto reader = WavReader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  std::vector<float> back;
  float v;
  while (reader->next_float(v)) back.push_back(v);
  // The odd sample out is completed with a repeat of the last value, 1.0.
  EXPECT_EQ(back, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 1.0f, 1.0f}));
}

TEST(WavWriter, EmptyFileIsAValidHeader) {
  TempFolder dir;
  const std::string path = dir.file("empty.wav");
  ASSERT_TRUE(write_wav_file(path, 44100, {}).ok());
  const Bytes b = testing::read_bytes(path);
  ASSERT_EQ(b.size(), 58u);
  // The three length fields of a file without samples, at the offsets the layout above gives: the
  // RIFF size at 4, the frame count of fact at 46 and the data size at 54.
  EXPECT_EQ(get32(b, 4), 50u);
  EXPECT_EQ(get32(b, 46), 0u);
  EXPECT_EQ(get32(b, 54), 0u);
  auto header = read_wav_header(path);
  ASSERT_TRUE(header.ok()) << header.error().message;
  EXPECT_EQ(header->sample_count, 0u);
}

// Every float file the studio writes (a render's bounces, set bounces,
// plan passes, example and audition files, prints) comes from this
// writer: soxi, sox and ffprobe read each one without a warning and agree
// on its rate, channels and length, whether written whole, streamed a
// block at a time, or left unfinished by a writer that was dropped.
TEST(WavWriter, OutsideReadersTakeEveryFileWithoutAWord) {
  // One way of producing a file, with the shape the outside programs must report for it.
  struct Form {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    // Whole goes through write_wav_file, streamed creates a writer and finalizes it, and dropped
    // leaves out finalize so that the destructor has to complete the file.
    enum { whole, streamed, dropped } how;
  };
  const Form forms[] = {
      {"stereo written whole", 48000, 2, 4801, Form::whole},
      {"stereo streamed", 44100, 2, 3000, Form::streamed},
      {"mono streamed", 96000, 1, 1000, Form::streamed},
      {"six channels streamed", 48000, 6, 500, Form::streamed},
      {"stereo dropped unfinished", 48000, 2, 2000, Form::dropped},
      {"empty", 22050, 2, 0, Form::whole},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    TempFolder dir;
    const std::string path = dir.file("out.wav");
    std::vector<float> samples(form.frames * form.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
    if (form.how == Form::whole) {
      ASSERT_TRUE(write_wav_file(path, form.rate, samples).ok());
    } else {
      // The writer lives only in this branch, so it is destroyed before the file is examined. The
      // dropped form depends on that, since its lengths must be in place by then.
      auto writer = WavWriter::create(path, form.rate, form.channels);
      ASSERT_TRUE(writer.ok()) << writer.error().message;
      ASSERT_TRUE(writer->write_interleaved(samples).ok());
      if (form.how == Form::streamed) {
        ASSERT_TRUE(writer->finalize().ok());
      }
    }
    EXPECT_EQ(testing::wav_reader_complaints(path), "");
    const testing::ProgramOutput probe = testing::run_program_output(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
         "default=noprint_wrappers=1", path});
    // The properties are compared in the order ffprobe prints them, which is not taken from the
    // order in the request.
    EXPECT_EQ(probe.out, "codec_name=pcm_f32le\nsample_rate=" + std::to_string(form.rate) +
                             "\nchannels=" + std::to_string(form.channels) + "\n");
    // soxi counts samples per channel and so agrees with the frames, while the reader's header
    // further down counts the samples of all channels.
    const testing::ProgramOutput length = testing::run_program_output({"soxi", "-s", path});
    EXPECT_EQ(length.out, std::to_string(form.frames) + "\n");
    auto header = read_wav_header(path);
    ASSERT_TRUE(header.ok()) << header.error().message;
    EXPECT_EQ(header->sample_count, samples.size());
    EXPECT_EQ(header->format, WavSampleFormat::float32);
  }
}

TEST(WavWriter, DroppedWriterStillLeavesAReadableFile) {
  TempFolder dir;
  const std::string path = dir.file("dropped.wav");
  {
    // Without a channel count the writer makes stereo. The inner scope ends its life with no call
    // to finalize, and the header is read only after that.
    auto writer = WavWriter::create(path, 48000);
    ASSERT_TRUE(writer.ok());
    const std::vector<float> left(1000, 0.1f), right(1000, -0.1f);
    ASSERT_TRUE(writer->write_stereo_block(left, right).ok());
  }
  auto header = read_wav_header(path);
  ASSERT_TRUE(header.ok()) << header.error().message;
  // A block of 1000 samples on each side makes 2000 in the header and 1000 in soxi's count below.
  EXPECT_EQ(header->sample_count, 2000u);
  // sox agrees on the length.
  const std::string out = dir.file("soxi.txt");
  ASSERT_EQ(testing::run_program({"soxi", "-s", path}, out), 0);
  EXPECT_EQ(testing::read_text(out), "1000\n");
}

// Whole runs and single samples write the same bytes: pieces of many
// lengths (the interleaved ones after a single sample, so their frames
// straddle the buffer's end), across many of its flushes, with the values whose bits a conversion could change
// (signed zeros, a NaN, the smallest subnormal, infinities).
TEST(WavWriter, RunsWriteTheBytesOfTheirSamplesOneByOne) {
  // Writes the same samples in three ways and compares the files; the one written sample by sample
  // is the standard for the other two. The count of 24002 is even, so the stereo frames come out
  // whole and no padding is added.
  std::vector<float> samples;
  for (std::size_t i = 0; i < 24002; ++i) samples.push_back(0.3f * std::sin(0.017f * static_cast<float>(i)));
  const float odd[] = {-0.0f, 0.0f, std::nanf("7"), std::numeric_limits<float>::denorm_min(),
                       std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  // Puts the special values at 3, 2050, 4097, 6144, 8191 and 10238. The odd step alternates
  // between even and odd positions, so both channels receive some, and the largest index stays
  // below 24002.
  for (std::size_t k = 0; k < std::size(odd); ++k) samples[2047 * k + 3] = odd[k];
  TempFolder dir;
  const std::string one_by_one = dir.file("one_by_one.wav");
  {
    auto writer = WavWriter::create(one_by_one, 44100);
    ASSERT_TRUE(writer.ok());
    for (float v : samples) ASSERT_TRUE(writer->write_sample(v).ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  const std::string interleaved = dir.file("interleaved.wav");
  {
    auto writer = WavWriter::create(interleaved, 44100);
    ASSERT_TRUE(writer.ok());
    // One sample ahead of the runs moves them off the frame boundary, so the runs begin in the
    // middle of a frame.
    ASSERT_TRUE(writer->write_sample(samples[0]).ok());
    std::span<const float> rest = std::span(samples).subspan(1);
    // The piece lengths are 1, 4, 13, 40 and so on up to 9841; the tenth is cut to the 9244
    // samples that remain.
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      ASSERT_TRUE(writer->write_interleaved(rest.first(n)).ok());
      rest = rest.subspan(n);
    }
    ASSERT_TRUE(writer->finalize().ok());
  }
  const std::string blocks = dir.file("blocks.wav");
  {
    auto writer = WavWriter::create(blocks, 44100);
    ASSERT_TRUE(writer.ok());
    std::vector<float> left, right;
    // Reading samples[i + 1] relies on the even length.
    for (std::size_t i = 0; i < samples.size(); i += 2) {
      left.push_back(samples[i]);
      right.push_back(samples[i + 1]);
    }
    // The position moves on by the old piece length before the next is computed, giving 1, 5, 13,
    // 29 and so on. The last step may carry it past the end, which simply ends the loop.
    for (std::size_t at = 0, piece = 1; at < left.size(); at += piece, piece = piece * 2 + 3) {
      const std::size_t n = std::min(piece, left.size() - at);
      ASSERT_TRUE(writer->write_stereo_block(std::span(left).subspan(at, n), std::span(right).subspan(at, n)).ok());
    }
    ASSERT_TRUE(writer->finalize().ok());
  }
  const Bytes expected = testing::read_bytes(one_by_one);
  // 58 header bytes and 4 for each of 24002 samples, 96066 in all.
  EXPECT_EQ(expected.size(), 58u + 4u * samples.size());
  // Compares bytes, not floats, because a NaN is unequal to itself and the two zeros are equal.
  // The plain truth test also keeps a failure from printing both files.
  EXPECT_TRUE(testing::read_bytes(interleaved) == expected);
  EXPECT_TRUE(testing::read_bytes(blocks) == expected);
}

// file: where the writer is made, below a temporary folder ("<dir>" in the
// text) unless it starts with "/"; samples: how many are written before
// the file is finished (none: it is not made). failed: what the writer
// tells, when it is made or when it is finished.
SORVANI_TEXT_CASES(WavWriterFailures, "tests/daw/audio/cases/wav_writer",
                   [](const testing::TextCase& c) {
                     TempFolder dir;
                     const std::string file = c.lines("file").at(0);
                     // A name starting with a slash is used unchanged, so a case can point at a
                     // place outside the temporary folder.
                     const std::string path = file.starts_with("/") ? file : dir.file(file);
                     // The temporary folder's path is replaced in the text, so that the expected
                     // output does not depend on where the folder lies.
                     const auto shown = [&](const std::string& text) {
                       return testing::Outputs{{"failed", testing::shown_with(text, dir.path(), "<dir>") + "\n"}};
                     };
                     auto writer = WavWriter::create(path, 48000);
                     // A writer that could not be made ends the case here with its own message,
                     // and the sample count is not used.
                     if (!writer.ok()) return shown(writer.error().message);
                     const int samples = c.find("samples") ? std::stoi(c.lines("samples").at(0)) : 0;
                     // The writes themselves are expected to succeed, so the failure a case
                     // describes has to come from create or from finalize.
                     for (int i = 0; i < samples; ++i) EXPECT_TRUE(writer->write_sample(0.5f).ok());
                     auto finished = writer->finalize();
                     // A case in which nothing goes wrong still prints under the same heading,
                     // with the word finished as its text.
                     return shown(finished.ok() ? "finished" : finished.error().message);
                   });

}  // namespace
}  // namespace sorvani::audio
