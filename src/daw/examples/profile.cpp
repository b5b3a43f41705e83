// What a set of spans sounds like: the spectral balance over third-octave
// bands, level, crest, stereo width, centroid and duration, pooled over all
// spans.

#include <algorithm>
#include <cmath>

#include "daw/examples/analysis.h"
#include "daw/fft/fft.h"

namespace sorvani::examples {

// The band sums below are indexed like this table; entries 3 to 27, 50 Hz to 12.5 kHz, form the
// level the bands are measured against.
const std::array<double, kBandCount> kBandCentres = {
    25,   31.5, 40,   50,   63,   80,   100,  125,  160,  200,   250,   315,   400,   500,  630,
    800,  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300,  8000,  10000, 12500, 16000};

namespace {

constexpr std::size_t kProfileFft = 8192;
constexpr double kBandLow = 0.8908987181403393;   // 2^(-1/6)
constexpr double kBandHigh = 1.122462048309373;   // 2^(1/6)

// Running sums that measure_levels adds to for each span, so the final figures weigh spans by
// their frames. The block means are kept apart because the crest gate needs the loudest one first.
struct LevelSums {
  std::vector<double> block_means;
  double total = 0.0;
  std::uint64_t frames = 0;
  float peak = 0.0f;
  double mid = 0.0;
  double side = 0.0;
};

void measure_levels(const std::vector<float>& samples, std::uint64_t first, std::uint64_t last,
                    std::uint64_t block, LevelSums& sums) {
  // Blocks restart at each span, and the last may be short: 5760 frames in blocks of 2400 give
  // 2400, 2400 and 960. Each mean divides by its own frame count. A block of zero would never
  // advance.
  for (std::uint64_t b = first; b < last; b += block) {
    const std::uint64_t b_end = std::min(last, b + block);
    double block_sum = 0.0;
    for (std::uint64_t f = b; f < b_end; ++f) {
      const float l = samples[2 * f];
      const float r = samples[2 * f + 1];
      const double dl = l, dr = r;
      block_sum += (dl * dl + dr * dr) * 0.5;
      sums.peak = std::max({sums.peak, std::fabs(l), std::fabs(r)});
      // Equal channels leave no side energy and so a width of 0; exactly opposite channels leave
      // no mid and give 1.
      const double m = static_cast<double>(l + r) * 0.5;
      const double s = static_cast<double>(l - r) * 0.5;
      sums.mid += m * m;
      sums.side += s * s;
    }
    const std::uint64_t n = b_end - b;
    sums.block_means.push_back(block_sum / static_cast<double>(n));
    sums.total += block_sum;
    sums.frames += n;
  }
}

void accumulate_spectrum(const std::vector<float>& samples, std::uint64_t first,
                         std::uint64_t last, fft::RealFft& fft, std::vector<double>& power) {
  const std::uint64_t len = last - first;
  // A span shorter than the FFT gets one window of its own length, padded with zeros. Longer spans
  // step by half a window, and a tail that does not fill one is left out: 10000 frames give a
  // single window over the first 8192. The caller skips empty spans, so the hop is never zero.
  const std::size_t width = static_cast<std::size_t>(std::min<std::uint64_t>(len, kProfileFft));
  const std::uint64_t hop = len < kProfileFft ? len : kProfileFft / 2;
  const std::vector<float> window = hann_window(width);
  for (std::uint64_t q = first; q + width <= last; q += hop) {
    double* in = fft.input();
    for (std::size_t n = 0; n < width; ++n) {
      const std::size_t f = static_cast<std::size_t>(q + n);
      const float mono = (samples[2 * f] + samples[2 * f + 1]) * 0.5f;
      in[n] = static_cast<double>(mono * window[n]);
    }
    // The input buffer is reused from window to window, so the padding has to be cleared each
    // time.
    std::fill(in + width, in + kProfileFft, 0.0);
    fft.execute();
    const auto* out = fft.output();
    for (std::size_t k = 0; k < kProfileFft / 2; ++k) {
      const float re = static_cast<float>(out[k].real());
      const float im = static_cast<float>(out[k].imag());
      power[k] += static_cast<double>(re * re + im * im);
    }
  }
}

}  // namespace

SoundProfile compute_third_octave_profile(const std::vector<float>& samples,
                                          std::uint32_t sample_rate, const Spans& spans) {
  const std::uint64_t frames = samples.size() / 2;
  // Blocks hold at least one frame, whatever the rate.
  const std::uint64_t block =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(0.05 * sample_rate), 1);
  LevelSums sums;
  std::vector<double> power(kProfileFft / 2, 0.0);
  fft::RealFft fft(kProfileFft);
  for (const auto& [start, end] : spans) {
    const std::uint64_t first = seconds_to_frame(start, sample_rate);
    const std::uint64_t last = std::min(seconds_to_frame(end, sample_rate), frames);
    // Also drops spans that start past the end of the audio, as last is clamped to the frame
    // count.
    if (last <= first) continue;
    measure_levels(samples, first, last, block, sums);
    accumulate_spectrum(samples, first, last, fft, power);
  }

  std::vector<double> band_power(kBandCount, 0.0);
  double centroid_sum = 0.0;
  double total_power = 0.0;
  // Bin 0 is skipped so that a constant offset does not pull on the centroid.
  for (std::size_t k = 1; k < kProfileFft / 2; ++k) {
    const double f = static_cast<double>(k) * sample_rate / static_cast<double>(kProfileFft);
    const double p = power[k];
    // The search does not stop at a match because the rounded centres make some bands overlap: at
    // 48000 Hz, bin 191 (about 1119 Hz) counts for both 1000 and 1250.
    for (std::size_t i = 0; i < kBandCount; ++i) {
      if (f >= kBandCentres[i] * kBandLow && f < kBandCentres[i] * kBandHigh) band_power[i] += p;
    }
    centroid_sum += f * p;
    total_power += p;
  }
  double reference = 0.0;
  for (std::size_t i = 3; i <= 27; ++i) reference += band_power[i];

  SoundProfile profile;
  profile.bands.resize(kBandCount);
  for (std::size_t i = 0; i < kBandCount; ++i) {
    // Being relative to the summed bands, the balance does not change with overall level. The
    // floors keep the logarithm finite; silence gives 0 dB in every band.
    profile.bands[i] =
        10.0 * std::log10(std::max(band_power[i], 1e-30) / std::max(reference, 1e-30));
  }
  profile.rms_db = 10.0 * std::log10(std::max(
                              sums.total / static_cast<double>(std::max<std::uint64_t>(sums.frames, 1)),
                              1e-30));
  profile.peak_db = 20.0 * std::log10(static_cast<double>(std::max(sums.peak, 1e-9f)));
  double loudest = 0.0;
  for (double m : sums.block_means) loudest = std::max(loudest, m);
  // A millionth of the loudest mean square is 60 dB down, so pauses do not inflate the crest. In
  // silence the gate is 0 and the strict test lets no block through, hence the zero count handled
  // below.
  const double gate = loudest * 1e-6;
  double gated_sum = 0.0;
  std::size_t gated_count = 0;
  for (double m : sums.block_means) {
    if (m > gate) {
      gated_sum += m;
      ++gated_count;
    }
  }
  const double gated_mean = gated_count == 0 ? 0.0 : gated_sum / static_cast<double>(gated_count);
  profile.crest_db = profile.peak_db - 20.0 * std::log10(std::max(std::sqrt(gated_mean), 1e-9));
  profile.width = sums.side / std::max(sums.mid + sums.side, 1e-30);
  profile.centroid_hz = centroid_sum / std::max(total_power, 1e-30);
  profile.seconds = sample_rate == 0 ? 0.0 : static_cast<double>(sums.frames) / sample_rate;
  return profile;
}

}  // namespace sorvani::examples
