// The SIMD functions the compressor and the saturation run on: every lane
// width this processor has gives the same bits for every value, wherever
// it falls in a run (a run's last values go through the lanes beside
// padding), and the values stay within a few ULP of the C library's.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <algorithm>
#include <vector>

#include "daw/dsp/vector_math.h"

namespace sorvani::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfFloat = std::numeric_limits<float>::infinity();
constexpr float kNanFloat = std::numeric_limits<float>::quiet_NaN();

using EachOn = void (*)(std::size_t, const double*, double*, std::size_t);

struct VectorFunction {
  const char* name;
  EachOn each_on;
  double (*library)(double);
  double most_relative_error;  // against the library
  std::vector<double> inputs;  // beside the random ones
};

double library_gain(double db) { return std::pow(10.0, db / 20.0); }
double library_tanh(double x) { return std::tanh(x); }
double library_db(double x) { return 20 * std::log10(x); }

std::vector<double> with_random(std::vector<double> values, double low, double high) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> pick(low, high);
  for (int k = 0; k < 997; ++k) values.push_back(pick(random));
  return values;
}

std::vector<VectorFunction> functions() {
  return {
      // tanh takes other paths below 0.17, 0.52 and 1 and saturates past
      // 19; its stated bound is 3.5 ULP.
      {"tanh", tanh_each_on, library_tanh, 8e-16,
       with_random({0.0, -0.0, 1e-300, -1e-12, 0.1732867951399863, 0.5198603854199589, 1.0, -1.0, 19.0,
                    22.0, -40.0, 710.0, kInf, -kInf, kNan},
                   -8, 8)},
      // Levels from the detector: from just above 10^-9 to far over 0 dBFS;
      // ln(x) 20 / ln(10) rounds the product too.
      {"gain_to_db", gain_to_db_each_on, library_db, 8e-16,
       with_random({1.0000000001e-9, 1e-6, 0.1, 0.5, 1.0, 2.0, 1e10, 1e300, 5e-324, 0.0, kInf, kNan}, 1e-9,
                   4)},
      // Gain reductions in dB: e^(x ln 10 / 20) rounds the product first,
      // an error of a few ULP of the result per 100 dB.
      {"db_to_gain", db_to_gain_each_on, library_gain, 1e-14,
       with_random({0.0, -0.0, -1e-12, -6.0, -20.0, -60.0, -180.0, 6.0, 40.0, -kInf, kNan}, -200, 40)},
  };
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(VectorMath, EveryLaneWidthGivesTheSameBitsAnywhereInARun) {
  for (const VectorFunction& f : functions()) {
    // One value alone: the reference, as padding surrounds it in every width.
    std::vector<double> alone(f.inputs.size());
    for (std::size_t k = 0; k < f.inputs.size(); ++k) f.each_on(1, &f.inputs[k], &alone[k], 1);
    for (std::size_t lanes : {1ul, 2ul, 4ul}) {
      // Runs of every length to 9 and one long run, so each value lands in
      // every lane and in a padded tail.
      for (std::size_t run : {std::size_t{1}, 2ul, 3ul, 4ul, 5ul, 6ul, 7ul, 9ul, f.inputs.size()}) {
        std::vector<double> out(f.inputs.size());
        for (std::size_t from = 0; from < f.inputs.size(); from += run) {
          const std::size_t n = std::min(run, f.inputs.size() - from);
          f.each_on(lanes, f.inputs.data() + from, out.data() + from, n);
        }
        for (std::size_t k = 0; k < out.size(); ++k) {
          ASSERT_TRUE(same_bits(out[k], alone[k]))
              << f.name << "(" << f.inputs[k] << ") on " << lanes << " lanes, runs of " << run << ": "
              << out[k] << " against " << alone[k];
        }
      }
    }
  }
}

TEST(VectorMath, TheWidthInUseMatchesTheOthersInPlace) {
  std::vector<double> x = functions()[0].inputs;
  std::vector<double> expected(x.size());
  tanh_each_on(1, x.data(), expected.data(), x.size());
  tanh_each(x.data(), x.data(), x.size());  // in place, as the saturation runs it
  for (std::size_t k = 0; k < x.size(); ++k) ASSERT_TRUE(same_bits(x[k], expected[k])) << k;
  EXPECT_TRUE(vector_math_lanes() == 1 || vector_math_lanes() == 2 || vector_math_lanes() == 4);
}

TEST(VectorMath, CloseToTheLibraryAndExactWhereItMatters) {
  for (const VectorFunction& f : functions()) {
    std::vector<double> out(f.inputs.size());
    f.each_on(4, f.inputs.data(), out.data(), out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const double want = f.library(f.inputs[k]);
      if (std::isnan(want) || std::isinf(want) || want == 0) {
        EXPECT_TRUE(same_bits(out[k], want) || (std::isnan(want) && std::isnan(out[k])))
            << f.name << "(" << f.inputs[k] << ") = " << out[k] << ", the library " << want;
        continue;
      }
      EXPECT_LE(std::fabs(out[k] - want), f.most_relative_error * std::fabs(want))
          << f.name << "(" << f.inputs[k] << ") = " << out[k] << ", the library " << want;
    }
  }
  // A compressor at rest multiplies by exactly 1, and a full-scale level
  // reads exactly 0 dB.
  const double zero_db = 0.0;
  const double one = 1.0;
  double gain = 0;
  double level = 1;
  db_to_gain_each(&zero_db, &gain, 1);
  gain_to_db_each(&one, &level, 1);
  EXPECT_EQ(gain, 1.0);
  EXPECT_EQ(level, 0.0);
}

// The spectra's logarithm, ln(1 + 100 |X|) of the track analysis: every
// lane width gives the bits of one value alone, anywhere in a run, in
// place too, within an ULP of the C library's.
TEST(VectorMath, TheFloatLogarithmGivesTheSameBitsOnEveryWidth) {
  std::vector<float> x = {1.0f, 1.0000001f, 1.5f, 2.0f, 101.0f, 1e6f, 3.4e38f, 1e-30f, 0.0f, kInfFloat, kNanFloat};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> pick(0.0f, 9.0f);
  for (int k = 0; k < 1001; ++k) x.push_back(1.0f + std::pow(10.0f, pick(random)));
  std::vector<float> alone(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) ln_each_on(1, &x[k], &alone[k], 1);
  for (std::size_t lanes : {1ul, 2ul, 4ul}) {
    for (std::size_t run : {std::size_t{1}, 3ul, 4ul, 7ul, 8ul, 9ul, 1023ul, x.size()}) {
      std::vector<float> out(x);
      for (std::size_t from = 0; from < x.size(); from += run)
        ln_each_on(lanes, out.data() + from, out.data() + from, std::min(run, x.size() - from));
      for (std::size_t k = 0; k < x.size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(alone[k]))
            << "ln(" << x[k] << ") on " << lanes << " lanes, runs of " << run;
    }
  }
  for (std::size_t k = 0; k < x.size(); ++k) {
    const float want = std::log(x[k]);
    if (!std::isfinite(want)) {
      EXPECT_TRUE(alone[k] == want || (std::isnan(want) && std::isnan(alone[k]))) << "ln(" << x[k] << ")";
      continue;
    }
    EXPECT_LE(std::fabs(alone[k] - want), std::fabs(std::nextafter(want, kInfFloat) - want)) << "ln(" << x[k] << ")";
  }
  std::vector<float> chosen_lanes(x);
  ln_each(chosen_lanes.data(), chosen_lanes.data(), x.size());
  for (std::size_t k = 0; k < x.size(); ++k)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(chosen_lanes[k]), std::bit_cast<std::uint32_t>(alone[k])) << k;
}

}  // namespace
}  // namespace sorvani::dsp
