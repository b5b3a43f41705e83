/*
 * The equaliser is judged by its impulse response, which describes a linear filter completely. The
 * parameterised suite renders the same impulse through the eq and through the external sox program
 * and compares them sample by sample at two rates. The other tests need no outside reference: they
 * count active sections or compare two runs of the eq with each other, where exact equality is
 * expected.
 */
#include <gtest/gtest.h>

#include "daw/dsp/tone.h"
#include "signals.h"

namespace sorvani::dsp {
namespace {

using testing::Stereo;

// Both channels get the same impulse and must agree exactly, so returning the left one is enough.
// The height only scales the response.
std::vector<float> eq_impulse_response(const EqParams& params, std::uint32_t rate,
                                       std::size_t frames, float height) {
  Stereo signal{testing::impulse(frames, height), testing::impulse(frames, height)};
  signal = testing::processed(Effect{params}, std::move(signal), rate);
  EXPECT_EQ(signal.left, signal.right) << "both channels share the coefficients";
  return signal.left;
}

// One filter is described twice, as eq parameters and as sox arguments. The two must be changed
// together, or the comparison fails for the wrong reason.
struct SoxCase {
  const char* name;
  EqParams params;
  std::vector<std::string> sox_effect;
};

// sox implements the textbook biquads: a shelf slope of 1 and a Q of 1/sqrt(2)
// give alpha = s / sqrt(2), as the eq's shelves and pass filters use.
const std::vector<SoxCase>& sox_cases() {
  // The list is built on the first call and then shared by reference. In the sox arguments the
  // suffix q marks a width given as Q and s one given as a shelf slope. The last case lists the
  // sox effects in the order high-pass, low shelf, bell, high shelf, low-pass.
  static const std::vector<SoxCase> cases = {
      {"high_pass", {.hp_hz = 120}, {"highpass", "120", "0.7071067811865476q"}},
      {"low_pass", {.lp_hz = 5000}, {"lowpass", "5000", "0.7071067811865476q"}},
      {"bell_boost", {.mid_hz = 1000, .mid_db = 6, .mid_q = 0.7}, {"equalizer", "1000", "0.7q", "6"}},
      {"bell_narrow_cut", {.mid_hz = 2500, .mid_db = -9, .mid_q = 4}, {"equalizer", "2500", "4q", "-9"}},
      {"low_shelf", {.low_hz = 100, .low_db = -4.5}, {"bass", "-4.5", "100", "1s"}},
      {"high_shelf", {.high_hz = 8000, .high_db = 3}, {"treble", "3", "8000", "1s"}},
      {"all_five_in_order",
       {.hp_hz = 40, .low_hz = 200, .low_db = 3, .mid_hz = 2500, .mid_db = -5, .mid_q = 2,
        .high_hz = 9000, .high_db = 2, .lp_hz = 16000},
       {"highpass", "40", "0.7071067811865476q", "bass", "3", "200", "1s", "equalizer", "2500",
        "2q", "-5", "treble", "2", "9000", "1s", "lowpass", "16000", "0.7071067811865476q"}},
  };
  return cases;
}

// GoogleTest finds this overload by argument type and uses it for the first half of the parameter
// pair, so failures show the case name instead of raw bytes.
void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.name; }

class EqAgainstSox : public ::testing::TestWithParam<std::pair<SoxCase, std::uint32_t>> {};

TEST_P(EqAgainstSox, ImpulseResponseMatches) {
  const auto& [c, rate] = GetParam();
  constexpr std::size_t kFrames = 4096;
  constexpr float kHeight = 0.25f;  // keeps boosted responses clear of sox's clipping
  const std::vector<float> ours = eq_impulse_response(c.params, rate, kFrames, kHeight);
  const std::vector<float> theirs = testing::through_sox(testing::impulse(kFrames, kHeight), rate,
                                                         c.sox_effect);
  // The loop below indexes both vectors up to kFrames, so a result of another length must end the
  // test here.
  ASSERT_EQ(theirs.size(), kFrames) << "sox did not run";
  double worst = 0;
  for (std::size_t i = 0; i < kFrames; ++i)
    worst = std::max(worst, std::fabs(double(ours[i]) - theirs[i]));
  // The largest single difference counts, so one bad sample cannot hide in an average.
  EXPECT_LT(worst, 2e-6) << c.name << " at " << rate << " Hz";
}

// Seven cases at two rates give 14 tests.
std::vector<std::pair<SoxCase, std::uint32_t>> sox_matrix() {
  std::vector<std::pair<SoxCase, std::uint32_t>> all;
  for (std::uint32_t rate : {44100u, 48000u})
    for (const SoxCase& c : sox_cases()) all.emplace_back(c, rate);
  return all;
}

// The rate is part of the name, as in high_pass_44100, because test names must be unique and each
// case appears at both rates.
INSTANTIATE_TEST_SUITE_P(Sections, EqAgainstSox, ::testing::ValuesIn(sox_matrix()),
                         [](const auto& info) {
                           return std::string(info.param.first.name) + "_" +
                                  std::to_string(info.param.second);
                         });

TEST(Eq, DefaultsHaveNoSectionsAndPassTheSignalUnchanged) {
  EXPECT_EQ(EqProcessor(EqParams{}, 48000).section_count(), 0u);
  Stereo input = testing::noise(1000, 0.9);
  // With no active sections the output must equal the input bit for bit.
  EXPECT_EQ(testing::processed(Effect{EqParams{}}, input).left, input.left);
}

// A gain band counts by the size of its gain, so -0.000002 dB activates it while 0.0000009 dB does
// not. The pass filters need a positive frequency; zero and negative values leave them off.
TEST(Eq, SectionsAreActiveOnlyAboveTheirThresholds) {
  struct Case {
    EqParams params;
    std::size_t sections;
  };
  const Case cases[] = {
      {{.low_db = 0.0000005}, 0},
      {{.low_db = 0.000002}, 1},
      {{.mid_db = -0.000002}, 1},
      {{.high_db = 0.0000009}, 0},
      {{.hp_hz = -20}, 0},
      {{.lp_hz = 0}, 0},
      {{.hp_hz = 30, .low_db = 1, .mid_db = 1, .high_db = 1, .lp_hz = 18000}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EqProcessor(c.params, 48000).section_count(), c.sections)
        << "low_db " << c.params.low_db << " hp_hz " << c.params.hp_hz;
}

// Each out-of-range setting must give the very same response as the limit it is clamped to. At 48
// kHz the corner limits are 0.48 Hz and 23520 Hz. The floor of 0.05 for Q matters because the bell
// design divides by it.
TEST(Eq, DesignFrequencyAndQAreClamped) {
  struct Case {
    const char* what;
    EqParams given;
    EqParams designed_as;
  };
  const Case cases[] = {
      {"corner above 0.49 of the rate", {.hp_hz = 1e6}, {.hp_hz = 0.49 * 48000}},
      {"corner below 0.00001 of the rate", {.hp_hz = 1e-9}, {.hp_hz = 0.00001 * 48000}},
      {"low-pass above Nyquist", {.lp_hz = 96000}, {.lp_hz = 0.49 * 48000}},
      {"Q of 0", {.mid_db = 4, .mid_q = 0}, {.mid_db = 4, .mid_q = 0.05}},
      {"negative Q", {.mid_db = 4, .mid_q = -3}, {.mid_db = 4, .mid_q = 0.05}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eq_impulse_response(c.given, 48000, 512, 1.0f),
              eq_impulse_response(c.designed_as, 48000, 512, 1.0f))
        << c.what;
}

TEST(Eq, ProcessesEverySampleOfUnequalSlices) {
  EqProcessor eq({.mid_db = 6}, 48000);
  std::vector<float> left = testing::impulse(300);
  std::vector<float> right = testing::impulse(100);
  // The right slice ends 200 frames earlier, and the left must still be filtered to its own end. A
  // filter's output depends only on past input, so the short side equals the first 100 frames of
  // the full response.
  eq.process(left, right);
  const std::vector<float> whole = eq_impulse_response({.mid_db = 6}, 48000, 300, 1.0f);
  EXPECT_EQ(left, whole);
  EXPECT_EQ(right, std::vector<float>(whole.begin(), whole.begin() + 100));
}

}  // namespace
}  // namespace sorvani::dsp
