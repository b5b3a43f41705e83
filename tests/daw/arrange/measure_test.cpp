// The bar measurement against what sox measures of the same bars, and its
// edge cases on audio made in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "daw/arrange/measure.h"
#include "daw/audio/block_reader.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::TempFolder;

// Frames of a bar at 120 BPM and 48 kHz.
constexpr double kMeasureBar = 96000.0;

// "Pk lev dB" and "RMS lev dB" of the overall column of `sox FILE -n trim
// START LENGTH stats`, both in frames.
struct SoxLevels {
  double peak_db = 0;
  double rms_db = 0;
};

double last_number_of(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return NAN;
  const auto end = text.find('\n', at);
  std::istringstream line(text.substr(at + label.size(), end - at - label.size()));
  double value = NAN;
  for (double v; line >> v;) value = v;  // overall is the first column; see below
  return value;
}

double first_number_of(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return NAN;
  std::istringstream line(text.substr(at + label.size()));
  double value = NAN;
  line >> value;
  return value;
}

SoxLevels sox_bar_levels(const std::string& file, std::uint64_t start, std::uint64_t length) {
  const auto got = sorvani::testing::run_program_output(
      {"sox", file, "-n", "trim", std::to_string(start) + "s", std::to_string(length) + "s", "stats"});
  EXPECT_EQ(got.status, 0) << got.err;
  (void)last_number_of;
  return SoxLevels{first_number_of(got.err, "Pk lev dB"), first_number_of(got.err, "RMS lev dB")};
}

BarMeasurement measured(const std::string& file, std::uint64_t bars) {
  Result<BarMeasurement> m = measure_wav_bars(file, 0, kMeasureBar, bars);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
  return m.ok() ? std::move(m).value() : BarMeasurement{};
}

TEST(BarMeasurementAgainstSox, BarsAgreeWithSoxStats) {
  TempFolder dir;
  const std::string tone = (dir / "tone.wav").string();
  const std::string noise = (dir / "noise.wav").string();
  const std::string pair = (dir / "pair.wav").string();
  const std::string mono_a = (dir / "a.wav").string();
  const std::string mono_b = (dir / "b.wav").string();
  // A tone that changes level each bar, noise, and two mono files merged
  // into the channels of one.
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "24", tone, "synth", "2",
                                     "sine", "440", "gain", "-3", ":", "synth", "2", "sine", "440",
                                     "gain", "-20", ":", "synth", "1", "sine", "440", "gain", "-9"}));
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", noise, "synth", "5",
                                     "pinknoise", "gain", "-12"}));
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "1", "-b", "24", mono_a, "synth", "5",
                                     "sine", "300", "gain", "-6"}));
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "1", "-b", "24", mono_b, "synth", "5",
                                     "square", "90", "gain", "-15"}));
  ASSERT_TRUE(sorvani::testing::sox({"-M", mono_a, mono_b, pair}));
  for (const std::string& file : {tone, noise, pair}) {
    SCOPED_TRACE(file);
    const BarMeasurement m = measured(file, 3);
    ASSERT_EQ(m.bars.size(), 3u);
    for (std::uint64_t b = 0; b < 3; ++b) {
      SCOPED_TRACE(b);
      // The last bar is half covered: sox measures what there is.
      const std::uint64_t length = b < 2 ? 96000 : 48000;
      const SoxLevels sox = sox_bar_levels(file, b * 96000, length);
      EXPECT_NEAR(m.bars[b].rms_db, sox.rms_db, 0.01);
      EXPECT_NEAR(m.bars[b].peak_db, sox.peak_db, 0.01);
    }
  }
}

TEST(BarMeasurementAgainstSox, AToneOf1kHzHasItsCentroidThere) {
  TempFolder dir;
  const std::string tone = (dir / "k.wav").string();
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "24", tone, "synth", "4",
                                     "sine", "1000", "gain", "-6"}));
  const BarMeasurement m = measured(tone, 2);
  for (const BarStats& bar : m.bars) {
    EXPECT_NEAR(bar.centroid_hz, 1000.0f, 5.0f);
    EXPECT_NEAR(bar.mid, 1.0f, 0.01f);
    EXPECT_NEAR(bar.low + bar.high, 0.0f, 0.01f);
    EXPECT_NEAR(bar.crest_db, 3.01f, 0.05f);
    EXPECT_NEAR(bar.width, 0.0f, 1e-6f);
  }
}

// The same audio stored in each sample format measures the same, within
// what the format can hold. 8-bit samples are unsigned on disk: read as
// signed they would measure as loud offset garbage.
TEST(BarMeasurementAgainstSox, EverySampleFormatMeasuresTheSame) {
  TempFolder dir;
  const std::string source = (dir / "source.wav").string();
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point",
                                     source, "synth", "4", "sine", "500", "sine", "2300", "gain",
                                     "-8", "remix", "1", "2"}));
  const BarMeasurement reference = measured(source, 2);
  struct Format {
    const char* bits;
    const char* encoding;
    double level_db;   // tolerance of rms and peak
    double share;      // of the spectral shares and width
    double centroid;   // Hz
  };
  const Format formats[] = {
      {"8", "unsigned-integer", 0.3, 0.02, 40.0},
      {"16", "signed-integer", 0.01, 1e-3, 1.0},
      {"24", "signed-integer", 1e-3, 1e-4, 0.05},
      {"32", "signed-integer", 1e-3, 1e-4, 0.05},
      {"32", "floating-point", 1e-4, 1e-5, 0.01},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.bits) + " " + f.encoding);
    const std::string copy = (dir / (std::string("copy-") + f.bits + f.encoding + ".wav")).string();
    // Without dither: its noise would be a difference of sox's making.
    ASSERT_TRUE(sorvani::testing::sox({"-D", source, "-b", f.bits, "-e", f.encoding, copy}));
    const BarMeasurement m = measured(copy, 2);
    for (std::size_t b = 0; b < 2; ++b) {
      EXPECT_NEAR(m.bars[b].rms_db, reference.bars[b].rms_db, f.level_db);
      EXPECT_NEAR(m.bars[b].peak_db, reference.bars[b].peak_db, f.level_db);
      EXPECT_NEAR(m.bars[b].low, reference.bars[b].low, f.share);
      EXPECT_NEAR(m.bars[b].mid, reference.bars[b].mid, f.share);
      EXPECT_NEAR(m.bars[b].high, reference.bars[b].high, f.share);
      EXPECT_NEAR(m.bars[b].width, reference.bars[b].width, f.share);
      EXPECT_NEAR(m.bars[b].centroid_hz, reference.bars[b].centroid_hz, f.centroid);
    }
  }
}

TEST(BarMeasurementAgainstSox, AFileThatIsNotThereNamesItsPath) {
  Result<BarMeasurement> m = measure_wav_bars("/nonexistent/stem.wav", 0, kMeasureBar, 2);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message.rfind("/nonexistent/stem.wav: ", 0), 0u) << m.error().message;
}

// Interleaved stereo frames in memory, `frames` of them, each (l, r).
BarMeasurement measure_memory(const std::vector<float>& samples, std::uint64_t offset,
                              double bar_frames, std::uint64_t bars) {
  audio::InterleavedStereoReader reader(samples, 48000);
  return measure_bars(reader, offset, bar_frames, bars);
}

std::vector<float> constant_frames(std::size_t frames, float l, float r) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    samples.push_back(l);
    samples.push_back(r);
  }
  return samples;
}

TEST(BarMeasurement, EdgesOfTheBarGrid) {
  // A file past the measured bars: every bar untouched, no signal.
  const BarMeasurement late = measure_memory(constant_frames(100, 0.5f, 0.5f), 5000, 1000.0, 3);
  for (const BarStats& bar : late.bars) {
    EXPECT_EQ(bar.rms_db, kNoFramesDb);
    EXPECT_EQ(bar.peak_db, kNoFramesDb);
    EXPECT_EQ(bar.crest_db, 0.0f);
  }
  EXPECT_EQ(late.decimated_mid.size(), decimated_length(1000.0, 3));
  for (float v : late.decimated_mid) EXPECT_EQ(v, 0.0f);

  // Digital silence measures at the floor (-240), unlike a bar no frame
  // reaches (-150); no spectrum for either.
  const BarMeasurement silent = measure_memory(constant_frames(1000, 0, 0), 0, 1000.0, 2);
  EXPECT_FLOAT_EQ(silent.bars[0].rms_db, -240.0f);
  EXPECT_FLOAT_EQ(silent.bars[0].peak_db, -240.0f);
  EXPECT_EQ(silent.bars[0].centroid_hz, 0.0f);
  EXPECT_EQ(silent.bars[1].rms_db, kNoFramesDb);

  // Width: 0 for equal channels, 1 for opposite ones.
  EXPECT_FLOAT_EQ(measure_memory(constant_frames(1000, 0.25f, 0.25f), 0, 1000.0, 1).bars[0].width, 0.0f);
  EXPECT_FLOAT_EQ(measure_memory(constant_frames(1000, 0.25f, -0.25f), 0, 1000.0, 1).bars[0].width, 1.0f);

  // A bar the file covers in part measures its covered frames only, and
  // the decimated signal is the mid ÷ 16 per block of 16 song frames.
  const BarMeasurement part = measure_memory(constant_frames(1500, 0.5f, 0.5f), 32, 1000.0, 2);
  EXPECT_NEAR(part.bars[1].rms_db, 20.0 * std::log10(0.5), 1e-5);
  EXPECT_FLOAT_EQ(part.decimated_mid[1], 0.0f);
  EXPECT_FLOAT_EQ(part.decimated_mid[2], 0.5f);
}

}  // namespace
}  // namespace sorvani::arrange
