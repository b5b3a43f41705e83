// The analysis computes its sums in batches and side by side for speed, yet
// each figure must be the one the plain loop gives, to the bit: the tempo
// search picks among near-equal scores, so a last bit can move the grid.
// Each fast path is checked here against that plain loop, fed in blocks of
// awkward sizes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "daw/dsp/vector_math.h"
#include "daw/fft/fft.h"
#include "integrations/analysis/track_analysis.h"
#include "keltra-dsp/src/primitives.h"

namespace sorvani::analysis {
namespace {

// A few seconds that change: noise bursts, a gliding tone, silence.
std::vector<float> changing_signal(std::size_t frames, double rate) {
  std::vector<float> mono(frames);
  std::uint32_t noise = 777;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1 << 24) - 0.5;
    const bool burst = std::fmod(t, 0.31) < 0.04;
    const bool silent = t > 1.0 && t < 1.2;
    mono[i] = silent ? 0.0f : static_cast<float>((burst ? white : 0.0) + 0.2 * std::sin(300.0 * t * (1.0 + t)));
  }
  return mono;
}

// Pushes `mono` in pieces of the given sizes, cycling, to the end.
template <class Push>
void push_in_pieces(std::span<const float> mono, std::span<const std::size_t> sizes, Push push) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < mono.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], mono.size() - at);
    push(mono.subspan(at, n));
    at += n;
  }
}

// The envelope one frame at a time: each frame's rises over the frame
// before, summed in bin order, then the local mean taken off.
std::vector<double> envelope_frame_by_frame(std::span<const float> mono) {
  const std::size_t levels = kOnsetWindow / 2 - 1;
  const std::vector<float> window = hann_window(kOnsetWindow);
  fft::RealFft fft(kOnsetWindow);
  std::vector<float> previous, level(levels);
  std::vector<double> flux;
  for (std::size_t start = 0; start + kOnsetWindow <= mono.size(); start += kOnsetHop) {
    for (std::size_t i = 0; i < kOnsetWindow; ++i) fft.input()[i] = mono[start + i] * window[i];
    fft.execute();
    for (std::size_t k = 1; k <= levels; ++k) {
      const double re = fft.output()[k].real(), im = fft.output()[k].imag();
      const float argument = 1.0f + 100.0f * static_cast<float>(std::sqrt(re * re + im * im));
      // One value at a time, the lane-free form of the analysis's logarithm.
      dsp::ln_each_on(1, &argument, &level[k - 1], 1);
    }
    double sum = 0.0;
    if (!previous.empty())
      for (std::size_t k = 0; k < levels; ++k) {
        const float rise = level[k] - previous[k];
        if (rise > 0.0f) sum += rise;
      }
    flux.push_back(sum);
    previous = level;
  }
  constexpr std::size_t kReach = 21;
  std::vector<double> onset(flux.size());
  for (std::size_t t = 0; t < flux.size(); ++t) {
    const std::size_t from = t >= kReach ? t - kReach : 0;
    const std::size_t to = std::min(flux.size() - 1, t + kReach);
    double sum = 0.0;
    for (std::size_t u = from; u <= to; ++u) sum += flux[u];
    onset[t] = std::max(0.0, flux[t] - sum / static_cast<double>(to - from + 1));
  }
  return onset;
}

TEST(SameBits, OnsetEnvelopeInAnyPiecesIsTheFrameByFrameFlux) {
  // 151 frames: batches and lanes both end part-filled.
  const std::vector<float> mono = changing_signal(kOnsetWindow + 150 * kOnsetHop + 100, 22050.0);
  const std::vector<double> expected = envelope_frame_by_frame(mono);
  ASSERT_EQ(expected.size(), 151u);
  const std::vector<std::vector<std::size_t>> cuttings = {
      {mono.size()}, {1, 700, 3000, 2047}, {kOnsetHop}, {OnsetTracker::kBatchFrames * kOnsetHop + 1}, {65536}};
  for (const auto& sizes : cuttings) {
    SCOPED_TRACE(sizes.front());
    OnsetTracker tracker;
    push_in_pieces(mono, sizes, [&](std::span<const float> piece) { tracker.push(piece); });
    EXPECT_EQ(tracker.finish(), expected);
  }
}

// The planar mixdown works two frames at a time; each frame must be what
// the interleaved one, a frame at a time, makes of it, the odd last included.
TEST(SameBits, PlanarMixdownIsTheFrameByFrameMixdown) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  const std::vector<float> left = {0.5f, nan, inf, -inf, big, -big, 3e6f, -3e6f, -0.0f, 1e-40f, 0.25f, inf, 0.1f};
  const std::vector<float> right = {0.25f, 1.0f, 1.0f, inf, big, -big, 0.0f, 0.0f, -0.0f, 1e-40f, nan, -inf, 0.3f};
  for (const std::size_t frames : {left.size(), left.size() - 1}) {
    SCOPED_TRACE(frames);
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < frames; ++i) interleaved.insert(interleaved.end(), {left[i], right[i]});
    const std::vector<float> expected = mono_mixdown(interleaved);
    std::vector<float> planar(frames);
    mono_mixdown(left.data(), right.data(), frames, planar.data());
    for (std::size_t i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(planar[i]), std::bit_cast<std::uint32_t>(expected[i]));
    }
  }
}

// A grid's cells summed sample by sample, each sample's cell found afresh.
std::vector<GridCell> cells_sample_by_sample(std::span<const float> mono, std::uint32_t rate, GridSpec spec) {
  const double seconds = static_cast<double>(mono.size()) / rate;
  const double count = std::floor((seconds - spec.origin) / spec.period);
  std::vector<GridCell> cells(count > 0.0 ? static_cast<std::size_t>(count) : 0);
  const kdsp::BiquadCoefficients low = kdsp::design_low_pass(150.0, rate, kdsp::kSqrt2ThreeDecimals);
  const kdsp::BiquadCoefficients high = kdsp::design_high_pass(4000.0, rate, kdsp::kSqrt2ThreeDecimals);
  kdsp::BiquadState lows[2], highs[2];
  for (std::size_t j = 0; j < mono.size(); ++j) {
    const double x = mono[j];
    const double l = kdsp::biquad_step(low, lows[1], kdsp::biquad_step(low, lows[0], x));
    const double h = kdsp::biquad_step(high, highs[1], kdsp::biquad_step(high, highs[0], x));
    const double cell = std::floor((static_cast<double>(j) / rate - spec.origin) / spec.period);
    if (!(cell >= 0.0) || !(cell < count)) continue;
    GridCell& sums = cells[static_cast<std::size_t>(cell)];
    sums.energy += x * x;
    sums.low += l * l;
    sums.high += h * h;
    ++sums.samples;
  }
  return cells;
}

void expect_same_cells(const std::vector<GridCell>& got, const std::vector<GridCell>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].energy, expected[k].energy);
    EXPECT_EQ(got[k].low, expected[k].low);
    EXPECT_EQ(got[k].high, expected[k].high);
    EXPECT_EQ(got[k].samples, expected[k].samples);
  }
}

// Grids that start before the signal, inside it, and past its end, as
// many as one loop holds and more than that, pushed in uneven blocks.
TEST(SameBits, GridsSummedTogetherAreEachGridAlone) {
  constexpr std::uint32_t kRate = 12000;
  const std::vector<float> mono = changing_signal(3 * kRate + 77, kRate);
  const std::vector<GridSpec> all = {{-0.013, 0.1}, {0.27, 0.45},  {0.0, 0.0371}, {1.5, 1.0},
                                     {0.61, 0.4},   {5.0, 0.5},    {-2.0, 0.9},   {0.0001, 0.2}};
  for (const std::size_t count : {1u, 3u, 5u, 8u}) {
    SCOPED_TRACE(count);
    const std::span<const GridSpec> specs(all.data(), count);
    GridAccumulator together(kRate, mono.size(), specs);
    const std::size_t sizes[] = {1000, 1, 4095, 12000, 333};
    push_in_pieces(mono, sizes, [&](std::span<const float> piece) { together.push(piece); });
    for (std::size_t g = 0; g < count; ++g) {
      SCOPED_TRACE(g);
      expect_same_cells(together.cells(g), cells_sample_by_sample(mono, kRate, specs[g]));
    }
  }
}

}  // namespace
}  // namespace sorvani::analysis
