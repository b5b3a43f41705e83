/*
 * Checks what a probe reads from a WAV header and how it refuses a file. Real files from sox and
 * ffmpeg show that common layouts are understood, while files put together from single chunks
 * reach orders, sizes and damage those tools don't write. Each test writes a file, probes it by
 * path and compares either the fields or the exact error message. The last cases probe paths that
 * aren't ordinary files.
 */
#include "daw/import/wav_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "wav_bytes.h"

namespace sorvani::import {
namespace {

using testing::Bytes;
using testing::Chunk;
using testing::Format;

class WavProbeTest : public ::testing::Test {
 protected:
  sorvani::testing::TempFolder folder;

  // Reuses one path for all cases of a test. That works because write_file truncates, so a shorter
  // file keeps no bytes of the longer one before it.
  Result<WavProbe> probe_bytes(const Bytes& bytes) {
    const auto path = folder / "probe.wav";
    testing::write_file(path, bytes);
    return probe_wav_file(path);
  }
};

// Arguments for sox and the header fields expected from them. The frame count isn't listed because
// it follows from the rate.
struct SoxCase {
  const char* name;
  std::vector<std::string> format_args;  // before the output file
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint16_t bits;
  bool is_float;
};

// What sox writes in its common layouts reads back with the right shape and
// length; the float and 24-bit multichannel files use the extensible form.
TEST_F(WavProbeTest, ReadsFilesMadeBySox) {
  const std::vector<SoxCase> cases = {
      {"mono 44.1 kHz 16-bit", {"-r", "44100", "-c", "1", "-b", "16"}, 44100, 1, 16, false},
      {"stereo 48 kHz 24-bit", {"-r", "48000", "-c", "2", "-b", "24"}, 48000, 2, 24, false},
      {"stereo 48 kHz float", {"-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32"},
       48000, 2, 32, true},
      {"mono 44.1 kHz 8-bit", {"-r", "44100", "-c", "1", "-b", "8"}, 44100, 1, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder.file("sox.wav");
    // sox takes format options as belonging to the file named after them, so they have to come
    // before the output path; "-n" stands for no input file, as synth makes the sound.
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.format_args.begin(), c.format_args.end());
    args.insert(args.end(), {out, "synth", "0.5", "sine", "440"});
    ASSERT_TRUE(sorvani::testing::sox(args));
    auto probe = probe_wav_file(out);
    ASSERT_TRUE(probe.ok()) << probe.error().message;
    EXPECT_EQ(probe->sample_rate, c.rate);
    EXPECT_EQ(probe->channels, c.channels);
    EXPECT_EQ(probe->bits, c.bits);
    EXPECT_EQ(probe->is_float, c.is_float);
    // Half a second of sound: 44100 Hz gives 22050 frames and 48000 Hz gives 24000.
    EXPECT_EQ(probe->frames, c.rate / 2);
    EXPECT_FALSE(probe->time_reference.has_value());
  }
}

// Made in two steps, since it is ffmpeg that adds the bext chunk to the plain file from sox. A
// quarter second at 48000 Hz gives the 12000 frames.
TEST_F(WavProbeTest, ReadsTheBroadcastWaveTimeReferenceFfmpegWrites) {
  const std::string plain = folder.file("plain.wav");
  const std::string bwf = folder.file("bwf.wav");
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", plain, "synth",
                                     "0.25", "sine", "220"}));
  ASSERT_TRUE(sorvani::testing::ffmpeg(
      {"-i", plain, "-write_bext", "1", "-metadata", "time_reference=96000", bwf}));
  auto probe = probe_wav_file(bwf);
  ASSERT_TRUE(probe.ok()) << probe.error().message;
  EXPECT_EQ(probe->time_reference, std::optional<std::uint64_t>(96000));
  EXPECT_EQ(probe->frames, 12000u);
  EXPECT_EQ(probe->sample_rate, 48000u);
}

// A chunk list and what the probe should make of it. An unset time_reference means the probe has
// to report none, not 0.
struct LayoutCase {
  const char* name;
  std::vector<Chunk> chunks;
  std::uint64_t frames;
  std::optional<std::uint64_t> time_reference;
  bool is_float;
};

TEST_F(WavProbeTest, WalksChunkLayouts) {
  // The frame sizes behind the expected counts: stereo16 has 4 bytes a frame, extensible_float 8
  // and nibbles 1. The braces fill code, channels, rate, bits and sub-format in that order.
  Format stereo16;
  Format extensible_float{0xFFFE, 2, 48000, 32, 3};
  Format nibbles{1, 1, 8000, 4};
  // Frames are data bytes divided by the frame size: 40 / 4 = 10 and 80 / 8 = 10. With two data
  // chunks the last one decides, 12 / 4 = 3, and they aren't added up. The time reference fills
  // bytes 338 to 345, so a bext body needs 346 bytes; one of 345 is passed over without an error.
  const std::vector<LayoutCase> cases = {
      {"data before fmt", {{"data", Bytes(40), {}}, {"fmt ", testing::fmt_body(stereo16), {}}},
       10, {}, false},
      {"odd chunk and its pad byte",
       {{"junk", Bytes(3, 0xAA), {}}, {"fmt ", testing::fmt_body(stereo16), {}},
        {"data", Bytes(8), {}}},
       2, {}, false},
      {"extensible float", {{"fmt ", testing::fmt_body(extensible_float), {}},
                            {"data", Bytes(80), {}}},
       10, {}, true},
      {"bext of 346 bytes", {{"bext", testing::bext_body(1234567), {}},
                              {"fmt ", testing::fmt_body(stereo16), {}}, {"data", Bytes(4), {}}},
       1, 1234567, false},
      {"bext of 345 bytes is ignored",
       {{"bext", testing::bext_body(1234567, 345), {}}, {"fmt ", testing::fmt_body(stereo16), {}},
        {"data", Bytes(4), {}}},
       1, {}, false},
      {"a later data chunk counts", {{"fmt ", testing::fmt_body(stereo16), {}},
                                     {"data", Bytes(4), {}}, {"data", Bytes(12), {}}},
       3, {}, false},
      {"4-bit samples count a byte each", {{"fmt ", testing::fmt_body(nibbles), {}},
                                           {"data", Bytes(9), {}}},
       9, {}, false},
      // The header claims a million bytes; only the 40 present count.
      {"data size beyond the file", {{"fmt ", testing::fmt_body(stereo16), {}},
                                     {"data", Bytes(40), 1'000'000}},
       10, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = probe_bytes(testing::riff_file(c.chunks));
    ASSERT_TRUE(probe.ok()) << probe.error().message;
    EXPECT_EQ(probe->frames, c.frames);
    EXPECT_EQ(probe->time_reference, c.time_reference);
    EXPECT_EQ(probe->is_float, c.is_float);
  }
}

// Raw bytes and the full message expected; the import puts the same texts into its report, as its
// tests show.
struct RefusalCase {
  const char* name;
  Bytes bytes;
  std::string message;
};

TEST_F(WavProbeTest, RefusesWhatIsNoUsableWave) {
  Format stereo16;
  Format no_channels;
  no_channels.channels = 0;
  // Two bytes short of the 16 that a plain fmt body has.
  Bytes short_fmt = testing::fmt_body(stereo16);
  short_fmt.resize(14);
  // When both chunks are missing, the data chunk is the one reported: in the last case the walk
  // ends before it reaches fmt or data, and the message is "no data chunk". A fmt chunk that is
  // present but too short, or has zero channels, gives the same message as none at all, while one
  // cut off by the end of the file gives the read error.
  const std::vector<RefusalCase> cases = {
      // RF64 is read as WAVE (its sizes in ds64): without a fmt chunk it is
      // refused for that, as a RIFF file is.
      {"RF64 without fmt", testing::riff_file({{"data", Bytes(4), {}}}, "RF64"), "no usable fmt chunk"},
      {"AVI", testing::riff_file({{"data", Bytes(4), {}}}, "RIFF", "AVI "),
       "not a RIFF/WAVE file"},
      {"shorter than a RIFF header", Bytes{'R', 'I', 'F', 'F', 0, 0}, "failed to fill whole buffer"},
      {"no data chunk", testing::riff_file({{"fmt ", testing::fmt_body(stereo16), {}}}),
       "no data chunk"},
      {"no fmt chunk", testing::riff_file({{"data", Bytes(4), {}}}), "no usable fmt chunk"},
      {"fmt of 14 bytes", testing::riff_file({{"fmt ", short_fmt, {}}, {"data", Bytes(4), {}}}),
       "no usable fmt chunk"},
      {"zero channels", testing::riff_file({{"fmt ", testing::fmt_body(no_channels), {}},
                                            {"data", Bytes(4), {}}}),
       "no usable fmt chunk"},
      // A fmt chunk whose size runs past the end of the file.
      {"fmt cut off", testing::riff_file({{"data", Bytes(4), {}}, {"fmt ", Bytes(6), 16}}),
       "failed to fill whole buffer"},
      // The first chunk's size points past the end: the walk stops there.
      {"lying chunk size", testing::riff_file({{"junk", Bytes(2), 0xFFFFFFF0},
                                               {"fmt ", testing::fmt_body(stereo16), {}},
                                               {"data", Bytes(4), {}}}),
       "no data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = probe_bytes(c.bytes);
    // Has to stop here on a success, because error() is read next.
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().message, c.message);
  }
}

// probe: a name in a folder holding folder.wav (a folder) and a FIFO
// pipe.wav, which is refused at once, not waited on. refused: the system's
// text the probe gives.
SORVANI_TEXT_CASES(WavProbeUnreadable, "tests/daw/import/cases/probe_unreadable",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder folder;
                     // Both odd entries exist in every case, whichever name is probed; any other
                     // name leads to a path that doesn't exist.
                     std::filesystem::create_directory(folder / "folder.wav");
                     sorvani::testing::Fifo fifo(folder / "pipe.wav");
                     auto probe = probe_wav_file(folder / c.lines("probe").at(0));
                     // The lambda returns a value, so only an EXPECT can be used here; a probe
                     // that waited on the pipe fails the case even if its text is right.
                     EXPECT_FALSE(fifo.had_to_release());
                     // The word "probed" stands in for a message, so an unexpected success shows
                     // up as a difference in the text.
                     return sorvani::testing::Outputs{
                         {"refused", (probe.ok() ? "probed" : probe.error().message) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::import
