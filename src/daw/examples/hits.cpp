// Drum hits by spectral flux over three bands: how fast the kick, snare and
// hat bands rise from one short spectrum to the next, picked where the
// rise stands out, and named by how the energy each band gains at the hit
// compares with the others' (the hit's own spectrum, whatever its level).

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
// The bands' gains at a hit, compared (see label_of_hit).
constexpr double kHatOverSnareDb = -3.5;
constexpr double kHatKickOverHatDb = 11.0;
constexpr double kKickOverSnareDb = 5.0;
constexpr double kKickRiseDb = 1.0;

using Bands = std::array<double, 3>;  // kick, snare, hat

struct BandRange {
  double low;
  double high;
};
constexpr std::array<BandRange, 3> kHitBands = {{{30.0, 150.0}, {200.0, 3500.0}, {7000.0, 16000.0}}};

// A band's energy in dB, floored far below any sound.
double level_db(double energy) { return 10.0 * std::log10(std::max(energy, 1e-30)); }

// Population mean and standard deviation.
std::pair<double, double> mean_and_std(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / static_cast<double>(values.size()))};
}

// The label of the hit at frame `i` from its own spectrum: the energy each
// band gains at the hit (from the frame before it to the loudest frame of
// frames [i, end)), the bands compared with one another in dB, so a quiet
// snare reads as a snare beside loud kicks, and a ghost note as what it
// is. Measured on General MIDI kits (Standard, Room, Power) at velocities
// 30 to 127, each drum keeps its shape at every level: a kick's low band
// gains 11 dB or more over its middle one (a snare's at most -1 dB), a hat's
// top band as much as its middle one or more (a snare's at most -7 dB, a
// Power kit kick's, with its bright beater, -1.3 dB, but with 14 dB or more
// of low band over the top where the hats have less than 8). Null when the
// hit gained nothing in any band: the scores decide.
const char* label_of_hit(const std::vector<Bands>& energy, std::size_t i, std::size_t end) {
  Bands loudest{0.0, 0.0, 0.0};
  for (std::size_t j = i; j < end; ++j) {
    for (std::size_t b = 0; b < 3; ++b) loudest[b] = std::max(loudest[b], energy[j][b]);
  }
  Bands gained{0.0, 0.0, 0.0};
  for (std::size_t b = 0; b < 3; ++b) gained[b] = std::max(loudest[b] - energy[i - 1][b], 0.0);
  if (!(std::max({gained[0], gained[1], gained[2]}) > 0.0)) return nullptr;
  const double kick = level_db(gained[0]), snare = level_db(gained[1]), hat = level_db(gained[2]);
  const double kick_over_snare = kick - snare;
  const double hat_over_snare = hat - snare;
  const double kick_over_hat = kick - hat;
  if (hat_over_snare >= kHatOverSnareDb && kick_over_hat < kHatKickOverHatDb) return "hat";
  // A kick's low band rises by more than 1 dB at it: a bass that only
  // holds its level under the hit is not one. Over the window, as a kick
  // struck while the last still rings takes a few frames to rise that far.
  const bool low_band_rises = level_db(loudest[0]) - level_db(energy[i - 1][0]) > kKickRiseDb;
  if (kick_over_snare >= kKickOverSnareDb && low_band_rises) return "kick";
  return "snare";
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

    const char* label = label_of_hit(energy, i, std::min(l, i + kLabelWindow));
    if (!label) {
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
