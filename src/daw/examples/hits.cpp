// Drum hits by spectral flux over three bands: how fast the kick, snare and
// hat bands rise from one short spectrum to the next, picked where the
// rise stands out, and named by which band is loud around the peak and
// gains the most energy at it.

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>

#include "daw/examples/analysis.h"
#include "daw/fft/fft.h"

namespace sorvani::examples {
namespace {

constexpr std::size_t kHitsFft = 1024;
constexpr std::size_t kHop = 256;
constexpr std::size_t kShortest = 2048;
constexpr std::size_t kLabelWindow = 5;

using Bands = std::array<double, 3>;  // kick, snare, hat

struct BandRange {
  double low;
  double high;
};
constexpr std::array<BandRange, 3> kHitBands = {{{30.0, 150.0}, {200.0, 3500.0}, {7000.0, 16000.0}}};

double db_ratio(double value, double reference) {
  return 10.0 * std::log10(std::max(value / reference, 1e-30));
}

// Population mean and standard deviation.
std::pair<double, double> mean_and_std(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / static_cast<double>(values.size()))};
}

}  // namespace

std::uint64_t seconds_to_frame(double seconds, std::uint32_t sample_rate) {
  const double x = seconds * static_cast<double>(sample_rate);
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// Periodic Hann window in single precision; shared with the profile.
std::vector<float> hann_window(std::size_t length) {
  const float n_total = static_cast<float>(length < 3 ? 2 : length);
  std::vector<float> w(length);
  for (std::size_t n = 0; n < length; ++n) {
    w[n] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(n) / n_total);
  }
  return w;
}

std::vector<Hit> detect_drum_hits(const std::vector<float>& samples, std::uint32_t sample_rate,
                                  double start, double end) {
  std::vector<Hit> hits;
  const std::uint64_t frames = samples.size() / 2;
  const std::uint64_t s = std::min(seconds_to_frame(start, sample_rate), frames);
  const std::uint64_t e = std::min(seconds_to_frame(end, sample_rate), frames);
  if (sample_rate == 0 || e < s + kShortest) return hits;

  const std::vector<float> window = hann_window(kHitsFft);
  fft::RealFft fft(kHitsFft);
  std::vector<Bands> energy;
  energy.reserve(static_cast<std::size_t>((e - s) / kHop + 1));
  for (std::uint64_t i = 0; s + kHop * i + kHitsFft <= e; ++i) {
    double* in = fft.input();
    const std::size_t base = static_cast<std::size_t>(s + kHop * i);
    for (std::size_t n = 0; n < kHitsFft; ++n) {
      const float mono = (samples[2 * (base + n)] + samples[2 * (base + n) + 1]) * 0.5f;
      in[n] = static_cast<double>(mono * window[n]);
    }
    fft.execute();
    const auto* out = fft.output();
    Bands e_frame{0.0, 0.0, 0.0};
    for (std::size_t k = 1; k < kHitsFft / 2; ++k) {
      const double f = static_cast<double>(k) * sample_rate / static_cast<double>(kHitsFft);
      const float re = static_cast<float>(out[k].real());
      const float im = static_cast<float>(out[k].imag());
      const double power = static_cast<double>(re * re + im * im);
      for (std::size_t b = 0; b < 3; ++b) {
        if (f >= kHitBands[b].low && f < kHitBands[b].high) e_frame[b] += power;
      }
    }
    energy.push_back(e_frame);
  }
  const std::size_t l = energy.size();

  std::vector<Bands> flux(l, Bands{0.0, 0.0, 0.0});
  for (std::size_t i = 1; i < l; ++i) {
    for (std::size_t b = 0; b < 3; ++b) {
      flux[i][b] = std::max(
          0.0, std::log10(energy[i][b] + 1e-12) - std::log10(energy[i - 1][b] + 1e-12));
    }
  }
  Bands norm{}, peak{}, gate{};
  for (std::size_t b = 0; b < 3; ++b) {
    std::vector<double> column(l);
    peak[b] = 1e-30;
    for (std::size_t i = 0; i < l; ++i) {
      column[i] = flux[i][b];
      peak[b] = std::max(peak[b], energy[i][b]);
    }
    const auto [mean, sd] = mean_and_std(column);
    norm[b] = std::max(mean + sd, 1e-6);
    gate[b] = peak[b] * 1e-4;
  }
  auto score = [&](std::size_t i, std::size_t b) {
    return energy[i][b] >= gate[b] ? flux[i][b] / norm[b] : 0.0;
  };
  std::vector<double> onset(l);
  for (std::size_t i = 0; i < l; ++i) onset[i] = score(i, 0) + score(i, 1) + score(i, 2);
  const auto [onset_mean, onset_sd] = mean_and_std(onset);
  const double threshold = onset_mean + 1.5 * onset_sd;
  const std::size_t gap =
      static_cast<std::size_t>(std::max(0.05 * sample_rate / static_cast<double>(kHop), 1.0));

  std::optional<std::size_t> last;
  for (std::size_t i = 2; i + 3 <= l; ++i) {
    const double o = onset[i];
    const bool candidate = o > threshold && o >= onset[i - 2] && o >= onset[i - 1] &&
                           o >= onset[i + 1] && o >= onset[i + 2];
    if (!candidate) continue;
    if (last && i - *last < gap) continue;
    last = i;

    Bands loudest{0.0, 0.0, 0.0};
    for (std::size_t j = i; j < std::min(l, i + kLabelWindow); ++j) {
      for (std::size_t b = 0; b < 3; ++b) loudest[b] = std::max(loudest[b], energy[j][b]);
    }
    // The energy each band gains at the hit: from the frame before it to
    // the loudest frame of the labelling window.
    Bands gained{0.0, 0.0, 0.0};
    for (std::size_t b = 0; b < 3; ++b) gained[b] = std::max(loudest[b] - energy[i - 1][b], 0.0);
    const char* label;
    const double level_kick = db_ratio(loudest[0], peak[0]);
    const double level_snare = db_ratio(loudest[1], peak[1]);
    // Each level is measured against its own band's loudest moment, which
    // may be another drum's: a snare's body leaks into the kick band (at
    // 47 Hz a bin its 180-200 Hz fundamental reaches the 141 Hz bin) within
    // 12 dB of the kicks, and where no snare plays the snare band's peak is
    // the kicks' own click, which the hats come within 9 dB of. Which band
    // gains the more energy at the hit tells the drums apart: a kick's low
    // end outweighs its click, a snare's body the leak below it, a hat's
    // sizzle the little it has in the middle.
    if (level_kick >= -12.0 && flux[i][0] > 0.1 && gained[0] >= gained[1]) {
      label = "kick";
    } else if (level_snare >= -9.0 && gained[1] >= gained[2]) {
      label = "snare";
    } else if (db_ratio(loudest[2], peak[2]) >= -20.0) {
      label = "hat";
    } else {
      const double kick = score(i, 0);
      const double snare = score(i, 1);
      const bool kick_wins = std::strong_order(kick, snare) > 0;
      const double best = kick_wins ? kick : snare;
      if (std::strong_order(best, score(i, 2)) > 0) {
        label = kick_wins ? "kick" : "snare";
      } else {
        label = "hat";
      }
    }
    hits.push_back(Hit{static_cast<double>(s + kHop * i) / sample_rate, label, true});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return std::strong_order(a.t, b.t) < 0; });
  return hits;
}

}  // namespace sorvani::examples
