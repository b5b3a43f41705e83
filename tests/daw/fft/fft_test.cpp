/*
 * Runs the forward transform on a cosine of exactly 37 cycles in 2048 samples. Its energy splits
 * evenly, so bins 37 and 2011 each reach 1024 and the others stay within 1e-6 of zero.
 */
#include "daw/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sorvani::fft {
namespace {

TEST(Fft, SineLandsInItsBinAndMirror) {
  const std::size_t n = 2048;
  const std::size_t bin = 37;
  Fft fft(n);
  std::vector<std::complex<double>> data(n);
  for (std::size_t i = 0; i < n; ++i)
    data[i] = std::cos(2.0 * std::numbers::pi * bin * i / n);
  fft.forward(data);
  for (std::size_t k = 0; k < n; ++k) {
    const double expected = (k == bin || k == n - bin) ? n / 2.0 : 0.0;
    EXPECT_NEAR(std::abs(data[k]), expected, 1e-6) << "bin " << k;
  }
}

}  // namespace
}  // namespace sorvani::fft
