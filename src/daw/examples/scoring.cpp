/*
 * Scores how closely one band profile, sent through an eq, would match another, and renders
 * stretches of a session for measuring. compute_chain_response gets the eq's response from
 * eq_band_response_db, adds it to the source profile, renormalises the sum and measures it with
 * profile_distance_db. The transform plan and the bin lists are kept per thread, so repeated
 * scorings at one sample rate reuse them.
 */
#include "daw/examples/scoring.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "daw/dsp/processor.h"
#include "daw/examples/analysis.h"
#include "daw/fft/fft.h"
#include "daw/render/bounce.h"
#include "daw/render/session_render.h"
#include "records/session.h"

namespace sorvani::examples {
namespace {

constexpr std::size_t kImpulse = 16384;
constexpr double kQuiet = -50.0;
// A sixth of an octave either way, 2^(-1/6) and 2^(1/6), so a band is a third of an octave wide: a
// centre of 1000 Hz covers about 890.9 to 1122.5 Hz.
constexpr double kBandLowEdge = 0.8908987181403393;
constexpr double kBandHighEdge = 1.122462048309373;

// The transform bins (1 to half the size) that fall in each band at one
// rate, in rising order: the same test per bin and band as summing over
// every pair, made once per rate instead of once per scoring.
struct BandBins {
  std::uint32_t sample_rate = 0;
  std::vector<std::vector<std::size_t>> bins;
};

// The reference is to this thread's only cache: a later call on the thread with another rate
// rewrites what it points to.
const BandBins& impulse_band_bins(std::uint32_t sample_rate) {
  thread_local BandBins cached;
  // The emptiness test keeps a fresh cache, whose rate is 0, from passing as filled.
  if (cached.sample_rate == sample_rate && !cached.bins.empty()) return cached;
  cached.sample_rate = sample_rate;
  cached.bins.assign(kBandCount, {});
  for (std::size_t k = 1; k < kImpulse / 2; ++k) {
    // At 48000 Hz a bin is about 2.93 Hz wide, so a 1000 Hz centre gets bins 305 to 383, 79 in
    // all.
    const double f = static_cast<double>(k) * sample_rate / static_cast<double>(kImpulse);
    for (std::size_t i = 0; i < kBandCount; ++i) {
      if (f >= kBandCentres[i] * kBandLowEdge && f < kBandCentres[i] * kBandHighEdge) {
        cached.bins[i].push_back(k);
      }
    }
  }
  return cached;
}

}  // namespace

double profile_distance_db(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  std::size_t count = 0;
  const std::size_t n = std::min({a.size(), b.size(), kBandCount});
  for (std::size_t i = 0; i < n; ++i) {
    if (kBandCentres[i] < 40.0 || kBandCentres[i] > 12500.0) continue;
    // A band quiet in just one profile still counts: -60 against -40 adds 20 squared.
    if (a[i] < kQuiet && b[i] < kQuiet) continue;
    ++count;
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  }
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(count, 1)));
}

std::vector<double> eq_band_response_db(const EqParams& eq, std::uint32_t sample_rate) {
  std::unique_ptr<dsp::Processor> processor =
      dsp::build_insert_processor(Effect(eq), sample_rate, 120.0);
  std::vector<float> left(kImpulse, 0.0f), right(kImpulse, 0.0f);
  // A unit impulse, so the transform of the output is the eq's frequency response. Both channels
  // are fed, but only the left one is measured.
  left[0] = 1.0f;
  right[0] = 1.0f;
  processor->process(left, right);

  // The eq search calls this hundreds of times on each of its threads: one
  // plan per thread.
  thread_local fft::RealFft fft(kImpulse);
  double* in = fft.input();
  for (std::size_t n = 0; n < kImpulse; ++n) in[n] = left[n];
  fft.execute();
  const auto* out = fft.output();

  const BandBins& bands = impulse_band_bins(sample_rate);
  std::vector<double> response(kBandCount);
  for (std::size_t i = 0; i < kBandCount; ++i) {
    double sum = 0.0;
    for (std::size_t k : bands.bins[i]) {
      const float re = static_cast<float>(out[k].real());
      const float im = static_cast<float>(out[k].imag());
      sum += static_cast<double>(re * re + im * im);
    }
    const std::size_t count = bands.bins[i].size();
    const double mean = sum / static_cast<double>(std::max<std::size_t>(count, 1));
    response[i] = 10.0 * std::log10(std::max(mean, 1e-30));
  }
  return response;
}

ChainResponse compute_chain_response(const std::vector<double>& source,
                                     const std::vector<double>& target, const EqParams& eq,
                                     std::uint32_t sample_rate) {
  const std::vector<double> response = eq_band_response_db(eq, sample_rate);
  const std::size_t n = std::min<std::size_t>(source.size(), kBandCount);
  std::vector<double> lin(n);
  for (std::size_t i = 0; i < n; ++i) {
    lin[i] = std::pow(10.0, (source[i] + response[i]) / 10.0);
  }
  double g = 0.0;
  // The power of bands 3 to 27 becomes the reference, so an overall level change in the source
  // cancels out. With all of them equal, each comes out at 10 * log10(1/25), about -14 dB.
  for (std::size_t i = 3; i <= 27 && i < n; ++i) g += lin[i];
  ChainResponse result;
  result.predicted.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    result.predicted[i] = 10.0 * std::log10(std::max(lin[i] / std::max(g, 1e-30), 1e-30));
  }
  const double distance = profile_distance_db(target, result.predicted);
  // The small gain term favours the gentler of two similar fits: a distance of 2 dB with gains of
  // 3, -2 and 0 costs 4 + 0.002 * 13 = 4.026.
  result.cost = distance * distance +
                0.002 * (eq.low_db * eq.low_db + eq.mid_db * eq.mid_db + eq.high_db * eq.high_db);
  return result;
}

Result<std::vector<float>> render_session_seconds(const Session& session, double start, double end) {
  const std::uint32_t rate = session.sample_rate;
  const std::uint64_t from = seconds_to_frame(start, rate);
  const std::uint64_t to = seconds_to_frame(end, rate);
  // Two seconds at most, cut short near the song's start: at 48000 Hz a range from frame 24000
  // gets 24000 frames, not 96000.
  const std::uint64_t pre_roll = std::min<std::uint64_t>(from, 2ull * rate);
  render::RenderOutput output = render::render_session(session, from, to, pre_roll, render::render_thread_count());
  if (output.failure) return Error(std::move(*output.failure));
  return std::move(output.samples);
}

}  // namespace sorvani::examples
