/*
 * Checks the filter operator against the sox program by comparing impulse responses. Each
 * parameter row renders an impulse through a one-stage chain, hands the same left channel to sox
 * through raw float files in a temporary folder, and bounds the largest difference between the two
 * results. A failed sox run comes back as an empty vector, which the length check turns into a
 * test failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stereo.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::kdsp {
namespace {

// sox's two-pole filters are the bilinear-transform biquads whose prewarped
// design coincides with the operator's trapezoidal state-variable filter at
// the same cutoff and Q; the band-pass is sox's constant 0 dB peak gain form.
std::vector<float> sox_filtered(const std::vector<float>& mono, int rate,
                                const std::vector<std::string>& effect) {
  sorvani::testing::TempFolder dir;
  const auto in = dir / "in.f32";
  const auto out = dir / "out.f32";
  sorvani::testing::write_floats(in, mono);
  // Raw f32 has no header, so the rate and channel count must stand before the input name. -D
  // turns off dither, which would add noise to the comparison. The effect goes last, after the
  // output name.
  std::vector<std::string> args{"-D", "-t", "f32", "-r", std::to_string(rate), "-c", "1",
                                in.string(), "-t", "f32", out.string()};
  args.insert(args.end(), effect.begin(), effect.end());
  if (!sorvani::testing::sox(args)) return {};
  return sorvani::testing::read_floats(out);
}

struct FilterCase {
  const char* sox_name;
  std::uint8_t mode;
  double cutoff;
  double q;
  int rate;
};

class FilterAgainstSox : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterAgainstSox, ImpulseResponsesMatch) {
  const FilterCase c = GetParam();
  constexpr std::size_t kFrames = 8192;
  const testing::Stereo in = testing::impulse_left(kFrames, 0.25f);
  const OperatorStage filter = testing::stage_of("filter", {{"cutoff", c.cutoff}, {"q", c.q}}, c.mode);
  const testing::Stereo ours = testing::rendered({double(c.rate), 120, 0}, {filter}, in);
  // The q suffix makes sox read the width as a Q, so 0.707 is passed as 0.707000q.
  const std::vector<float> theirs =
      sox_filtered(in.left, c.rate, {c.sox_name, std::to_string(c.cutoff), std::to_string(c.q) + "q"});
  // The loop below indexes both results up to kFrames, so a shorter one has to stop the test here.
  ASSERT_EQ(theirs.size(), kFrames) << "sox did not run";
  double worst = 0;
  for (std::size_t i = 0; i < kFrames; ++i)
    worst = std::max(worst, std::fabs(double(ours.left[i]) - theirs[i]));
  EXPECT_LT(worst, 2e-6) << c.sox_name << " " << c.cutoff << " Hz q " << c.q << " at " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(
    Designs, FilterAgainstSox,
    ::testing::Values(FilterCase{"lowpass", 0, 1000, 0.707, 48000},
                      FilterCase{"lowpass", 0, 8000, 4, 44100},
                      FilterCase{"highpass", 1, 120, 0.707, 48000},
                      FilterCase{"highpass", 1, 2500, 2, 96000},
                      FilterCase{"bandpass", 2, 1000, 1, 48000},
                      FilterCase{"bandpass", 2, 300, 8, 44100}));

}  // namespace
}  // namespace sorvani::kdsp
