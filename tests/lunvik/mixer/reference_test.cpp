// The live mixer against outside references: SciPy for the band split,
// sox for mixing, filtering and levels, and a measured pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lunvik/mixer/mixer.h"
#include "mixer_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"

namespace sorvani::mixer {
namespace {

using namespace sorvani::mixer::testing;

// The files are bare doubles in the machine's own byte order, with no header or count, so 40960
// values take 327680 bytes and the reader works out the length from the size.
void reference_write_doubles(const std::filesystem::path& path, const std::vector<double>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
}

// The count is the file's size divided by eight, so an odd tail of bytes is dropped. The bytes are
// copied rather than cast, which avoids reading doubles through a byte buffer's alignment.
std::vector<double> reference_read_doubles(const std::filesystem::path& path) {
  const std::vector<unsigned char> bytes = sorvani::testing::read_bytes(path);
  std::vector<double> v(bytes.size() / sizeof(double));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

// The flag picks the high or the low side of the split, both for our filter and for the word
// handed to the script.
struct SplitCase {
  double rate, cutoff;
  bool high;
};

// A case's index is also its test parameter and the number in its file names. Two entries are
// extremes: 6000 Hz at a rate of 8000 lies above the half rate of 4000, and 0.01 Hz is almost no
// cutoff at all.
const SplitCase kSplitCases[] = {
    {48000, 250, false}, {48000, 2500, true}, {44100, 250, false},
    {44100, 2500, true}, {22050, 2500, true}, {96000, 250, false},
    {192000, 2500, true}, {8000, 6000, false}, {48000, 0.01, true}};

// The seed is fixed because the input is made twice, once for the file SciPy reads and once in the
// test body. Both must be identical for the outputs to be comparable.
std::vector<double> split_input(const SplitCase& c) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  std::vector<double> x(40960);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = noise(random) + 0.3 * std::sin(2 * std::numbers::pi * 180 * double(i) / c.rate);
  return x;
}

// SciPy's answers for every case, from one run of Python: starting it and
// importing SciPy costs more than all the filtering.
class BandSplitAgainstScipy : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Runs once, before the first case. Each case adds five arguments to the one command: input
  // file, output file, cutoff, rate and side.
  static void SetUpTestSuite() {
    dir_ = new sorvani::testing::TempFolder;
    const std::string script = std::string(SORVANI_SOURCE_DIR) + "/tests/lunvik/mixer/zero_phase.py";
    std::vector<std::string> argv{std::string(SORVANI_SOURCE_DIR) + "/tools/python/scipy-python", script};
    for (std::size_t i = 0; i < std::size(kSplitCases); ++i) {
      const SplitCase& c = kSplitCases[i];
      const std::string n = std::to_string(i);
      reference_write_doubles(*dir_ / ("x" + n + ".f64"), split_input(c));
      // std::to_string writes six decimals, so 0.01 arrives as 0.010000. A cutoff or rate that
      // needs more digits would be rounded, and SciPy would then filter at a slightly different
      // setting.
      argv.insert(argv.end(), {(*dir_ / ("x" + n + ".f64")).string(), (*dir_ / ("y" + n + ".f64")).string(),
                               std::to_string(c.cutoff), std::to_string(c.rate), c.high ? "high" : "low"});
    }
    const auto run = sorvani::testing::run_program_output(argv);
    // The failure is kept as text so that every case can stop on it with the program's own error,
    // instead of going on to files that were not written.
    scipy_error_ = run.status == 0 ? "" : "scipy failed: " + run.err;
  }
  // gtest builds a new fixture object for each case, so the folder is held by a static pointer and
  // lasts until the last case has read its answer.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static sorvani::testing::TempFolder* dir_;
  static std::string scipy_error_;
};

sorvani::testing::TempFolder* BandSplitAgainstScipy::dir_ = nullptr;
std::string BandSplitAgainstScipy::scipy_error_;

TEST_P(BandSplitAgainstScipy, ForwardThenBackwardAgreesWithLfilter) {
  ASSERT_EQ(scipy_error_, "");
  const SplitCase c = kSplitCases[GetParam()];
  const std::vector<double> x = split_input(c);
  std::vector<double> ours(x.size());
  // The output is sized to the input beforehand, since the filter is handed the vector to fill.
  zero_phase_biquad(x, c.cutoff, c.rate, c.high, ours);

  const std::vector<double> theirs =
      reference_read_doubles(*dir_ / ("y" + std::to_string(GetParam()) + ".f64"));
  // Must stop here on a mismatch: the loop below indexes both vectors by the input's length.
  ASSERT_EQ(theirs.size(), x.size());
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
  EXPECT_LT(worst, 1e-9) << c.cutoff << " Hz at " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(RatesAndCutoffs, BandSplitAgainstScipy,
                         ::testing::Range(std::size_t{0}, std::size(kSplitCases)));

// A stereo tone at `rate` made by sox, as raw interleaved floats.
std::vector<float> sox_tone(const sorvani::testing::TempFolder& dir, const std::string& name,
                            int rate, double seconds, double hz, double gain_db) {
  // Peaks follow from the gain: a full-scale sine at -20 dB peaks near 0.1.
  const auto path = dir / (name + ".f32");
  const bool made = sorvani::testing::sox({"-n", "-r", std::to_string(rate), "-c", "2", "-t", "f32",
                                           path.string(), "synth", std::to_string(seconds), "sine",
                                           std::to_string(hz), "gain", std::to_string(gain_db)});
  // If sox fails the result is empty, and the callers' size checks turn that into a test failure.
  return made ? sorvani::testing::read_floats(path) : std::vector<float>{};
}

TEST(MixerAgainstSox, TwoDecksWithoutControlsMixAsSoxDoes) {
  sorvani::testing::TempFolder dir;
  // Two peaks of 0.1 sum to at most about 0.2, so the mix stays far from full scale.
  const auto a = sox_tone(dir, "a", 48000, 3, 440, -20);
  const auto b = sox_tone(dir, "b", 48000, 3, 1234.5, -20);
  ASSERT_EQ(a.size(), 2u * 144000);
  ASSERT_EQ(b.size(), a.size());
  // The explicit volume of 1 on each input matters: without it sox scales mixed inputs down by
  // their number.
  ASSERT_TRUE(sorvani::testing::sox({"-m", "-v", "1", "-t", "f32", "-r", "48000", "-c", "2",
                                     (dir / "a.f32").string(), "-v", "1", "-t", "f32", "-r",
                                     "48000", "-c", "2", (dir / "b.f32").string(), "-t", "f32",
                                     (dir / "m.f32").string()}));
  const auto mixed = sorvani::testing::read_floats(dir / "m.f32");
  ASSERT_EQ(mixed.size(), a.size());
  const std::vector<TrackAudio> tracks{{a, 48000}, {b, 48000}};
  const auto plan = plan_of(48000, 144000, {deck_of(0, {whole_segment(0, 144000)}),
                                            deck_of(1, {whole_segment(0, 144000)})});
  const Rendered r = render(plan, tracks, 0, 144000);
  ASSERT_EQ(r.samples.size(), mixed.size());
  // At 48000 frames a second 144 frames are 3 ms. They are left out at both ends of the
  // comparison.
  const std::size_t fade = 144;  // 3 ms
  double worst = 0;
  for (std::size_t k = fade; k < 144000 - fade; ++k)
    for (int ch = 0; ch < 2; ++ch)
      worst = std::max(worst, std::fabs(double(r.samples[2 * k + ch]) - mixed[2 * k + ch]));
  // The floor of 1e-12 reads as -240 dB, so a perfect match does not take the logarithm of zero.
  // The limit of -100 dB allows a difference just under 0.00001.
  EXPECT_LT(20 * std::log10(std::max(worst, 1e-12)), -100.0);
}

// "RMS lev dB" of a raw stereo float file's stretch, from sox stats.
double sox_rms_db(const std::filesystem::path& path, int rate, double from, double seconds) {
  // The stats effect prints to the error stream, and the null output discards the audio.
  const auto run = sorvani::testing::run_program_output(
      {"sox", "-t", "f32", "-r", std::to_string(rate), "-c", "2", path.string(), "-n", "trim",
       std::to_string(from), std::to_string(seconds), "stats"});
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // The label is ten characters long. After it std::stod skips the spaces and takes the first
    // column, which is the overall figure ahead of the ones per channel.
    if (line.rfind("RMS lev dB", 0) == 0) return std::stod(line.substr(10));
  }
  // NaN fails any EXPECT_NEAR, so a missing line cannot pass as a level.
  return std::numeric_limits<double>::quiet_NaN();
}

struct FilterCase {
  double position, hz;
};

class MixerFilterAgainstSox : public ::testing::TestWithParam<FilterCase> {};

// The deck filter is the trapezoidal state-variable filter, i.e. the
// bilinear image of the analog two-pole with damping 1.1 at the prewarped
// cutoff: its steady gain for a tone is known in closed form.
double predicted_gain_db(double position, double hz, double rate) {
  if (position == 0) return 0;
  const double cutoff = filter_cutoff(position);
  // The ratio of prewarped frequencies, with the cutoff held to 0.49 of the rate because the
  // tangent blows up at one half. At the cutoff r is 1 and both sides give 1 / 1.1, about -0.83
  // dB.
  const double r = std::tan(std::numbers::pi * hz / rate) /
                   std::tan(std::numbers::pi * std::min(cutoff / rate, 0.49));
  const double denominator = std::hypot(1 - r * r, 1.1 * r);
  // Negative positions are low-pass with numerator 1, positive ones high-pass with r squared; the
  // denominator is shared.
  return 20 * std::log10((position < 0 ? 1.0 : r * r) / denominator);
}

TEST_P(MixerFilterAgainstSox, AttenuatesTonesAsTheCutoffPredicts) {
  const FilterCase c = GetParam();
  sorvani::testing::TempFolder dir;
  const auto tone = sox_tone(dir, "tone", 48000, 3, c.hz, -20);
  ASSERT_EQ(tone.size(), 2u * 144000);
  auto deck = deck_of(0, {whole_segment(0, 144000)});
  deck.controls.push_back(set_control("filter", 0, c.position));
  const std::vector<TrackAudio> tracks{{tone, 48000}};
  const Rendered r = render(plan_of(48000, 144000, {deck}), tracks, 0, 144000);
  sorvani::testing::write_floats(dir / "out.f32", r.samples);
  // Both levels come from the same stretch, 1 s to 2.5 s of three, away from the start and end.
  // Subtracting them cancels the tone's own level and leaves the filter's gain.
  const double in = sox_rms_db(dir / "tone.f32", 48000, 1, 1.5);
  const double out = sox_rms_db(dir / "out.f32", 48000, 1, 1.5);
  EXPECT_NEAR(out - in, predicted_gain_db(c.position, c.hz, 48000), 0.05)
      << "position " << c.position << ", " << c.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Positions, MixerFilterAgainstSox,
    ::testing::Values(FilterCase{-1, 30}, FilterCase{-1, 60}, FilterCase{-1, 480},
                      FilterCase{1, 8000}, FilterCase{1, 16000}, FilterCase{1, 1000},
                      FilterCase{0, 1000}));

// The frequency of a tone from its rising zero crossings, interpolated.
double measured_hz(const std::vector<float>& interleaved, std::size_t from, std::size_t to,
                   double rate) {
  // Minus one stands for no crossing yet, since a real crossing is never before frame zero.
  double first = -1, last = -1;
  std::size_t crossings = 0;
  for (std::size_t k = from; k + 1 < to; ++k) {
    const double a = interleaved[2 * k], b = interleaved[2 * (k + 1)];
    // A sample of exactly zero counts once: it closes the pair before it but cannot open the next.
    // It also keeps a - b below zero, so the division is sound.
    if (a < 0 && b >= 0) {
      // The straight line between the two samples gives the fraction: a = -1 and b = 3 cross at k
      // + 0.25.
      const double at = double(k) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 periods. Fewer than two give no period, hence 0.
  return crossings < 2 ? 0 : double(crossings - 1) * rate / (last - first);
}

TEST(MixerAgainstSox, A44100TrackInA48000SetPlaysAtItsPitch) {
  sorvani::testing::TempFolder dir;
  const auto tone = sox_tone(dir, "tone", 44100, 3, 1000, -20);
  ASSERT_EQ(tone.size(), 2u * 132300);
  const std::vector<TrackAudio> tracks{{tone, 44100}};
  const auto plan = plan_of(48000, 144000, {deck_of(0, {whole_segment(0, 144000)})});
  const Rendered r = render(plan, tracks, 0, 144000);
  // Measured over two seconds, 0.5 s to 2.5 s, or about 2000 periods. Playing the track without
  // converting its rate would give about 1088 Hz.
  EXPECT_NEAR(measured_hz(r.samples, 24000, 120000, 48000), 1000.0, 0.01);
}

}  // namespace
}  // namespace sorvani::mixer
