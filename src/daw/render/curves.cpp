/*
 * Turns a stream of stereo frames into curves with one point per tenth of a second. The
 * CurveAnalyser carries all the state: pushed frames add to running sums and enter a ring of
 * recent mid samples, and once a point is full, emit_point appends a value to each curve it keeps
 * and clears the sums. finish_curves comes last, since it moves the curves out of the analyser
 * before adding the meter's loudness; frames of an unfinished point yield no value.
 */
#include "daw/render/curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/fs/fs.h"

namespace sorvani::render {

using loudness::kMomentaryBlocks;
using loudness::kShortTermBlocks;
using loudness::LevelCurves;
using loudness::loudness_series;
using loudness::LoudnessMeter;
using loudness::serialize_level_curves;

namespace {

constexpr double kSilentDb = -120.0;
constexpr double kLoudnessFloor = -70.0;

// Ten times the log of a mean square equals twenty times the log of the RMS: 0.25, an RMS of 0.5,
// gives about -6.02 dB. The cutoff 1e-12 is itself -120 dB, so the curve meets its floor without a
// jump, and NaN fails the comparison and lands there too.
double level_db(double mean_square) {
  return mean_square > 1e-12 ? 10.0 * std::log10(mean_square) : kSilentDb;
}

double centroid(CurveAnalyser& a) {
  for (std::size_t j = 0; j < kCentroidSize; ++j) {
    // Starting at `write`, the oldest sample, puts the ring in time order under the window. Until
    // 4096 frames have come in, the oldest places still hold zeros.
    a.spectrum[j] = {a.ring[(a.write + j) % kCentroidSize] * a.window[j], 0.0};
  }
  a.fft.forward(a.spectrum);
  const double bin_hz = static_cast<double>(a.sample_rate) / static_cast<double>(kCentroidSize);
  double weighted = 0.0;
  double total = 0.0;
  // The input is real, so the upper half of the spectrum only mirrors the lower.
  for (std::size_t k = 0; k < kCentroidSize / 2; ++k) {
    const double magnitude = std::sqrt(a.spectrum[k].real() * a.spectrum[k].real() +
                                       a.spectrum[k].imag() * a.spectrum[k].imag());
    weighted += static_cast<double>(k) * bin_hz * magnitude;
    total += magnitude;
  }
  return total > 1e-9 ? weighted / total : 0.0;
}

void emit_point(CurveAnalyser& a) {
  LevelCurves& c = a.curves;
  const double n = static_cast<double>(a.frame_length);
  const std::uint64_t k = c.t.size();
  // A point is stamped with its end: the first one at 48000 Hz lies at 0.1 s.
  const double t = static_cast<double>((k + 1) * a.frame_length) / a.sample_rate;
  // Bars have four beats and count from 1: at 120 BPM, 2.0 s is 4 beats, which is the start of bar
  // 2.
  const double bar = std::floor(t * a.tempo / 60.0 * 0.25) + 1.0;
  const double rms = level_db((a.sum_left + a.sum_right) / (2.0 * n));
  const double peak = a.peak > 0.0 ? 20.0 * std::log10(a.peak) : kSilentDb;
  const double root = std::sqrt(a.sum_left * a.sum_right);
  // 1 for identical channels, -1 for inverted ones. The clamp takes off rounding past either end,
  // and when a channel is silent, where the quotient has no meaning, the value is 1.
  const double correlation = root > 1e-12 ? std::clamp(a.sum_cross / root, -1.0, 1.0) : 1.0;

  std::string dominant = "silence";
  double loudest = kSilentDb;
  for (std::size_t i = 0; i < c.buses.size(); ++i) {
    // Only a strictly higher level takes the lead, so the earlier contributor wins a tie, and
    // "silence" stays when none rises above -120 dB.
    const double level = level_db(a.energy[i] / (2.0 * n));
    c.buses[i].second.push_back(level);
    if (level > loudest) {
      loudest = level;
      dominant = c.buses[i].first;
    }
  }
  c.t.push_back(t);
  c.bar.push_back(bar);
  c.rms_db.push_back(rms);
  c.peak_db.push_back(peak);
  c.correlation.push_back(correlation);
  c.centroid.push_back(centroid(a));
  c.dominant.push_back(std::move(dominant));

  // The ring and `write` are left alone, so the centroid can reach back over earlier points when a
  // point is shorter than 4096 frames.
  a.sum_left = a.sum_right = a.sum_cross = a.peak = 0.0;
  std::fill(a.energy.begin(), a.energy.end(), 0.0);
  a.count = 0;
}

// The per-frame sums of the output; NaN never raises the peak.
inline void take_output(CurveAnalyser& a, double l, double r) {
  a.sum_left += l * l;
  a.sum_right += r * r;
  a.sum_cross += l * r;
  const double m = std::max(std::abs(l), std::abs(r));
  if (m > a.peak) a.peak = m;
  a.ring[a.write] = (l + r) / 2.0;
  a.write = (a.write + 1) % kCentroidSize;
}

}  // namespace

std::size_t curve_frame_length(std::uint32_t sample_rate) {
  // A length of 0 would never equal the count in push_curve_frame and would keep push_curve_block
  // from moving on.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(sample_rate / 10.0)));
}

CurveAnalyser new_curve_analyser(std::uint32_t sample_rate, double tempo,
                                 const std::vector<std::string>& contributors) {
  CurveAnalyser a;
  a.sample_rate = sample_rate;
  a.tempo = tempo;
  a.frame_length = curve_frame_length(sample_rate);
  a.energy.assign(contributors.size(), 0.0);
  a.ring.assign(kCentroidSize, 0.0);
  a.window.resize(kCentroidSize);
  for (std::size_t j = 0; j < kCentroidSize; ++j) {
    const double s = std::sin(std::numbers::pi * static_cast<double>(j) / (kCentroidSize - 1.0));
    a.window[j] = s * s;
  }
  a.spectrum.resize(kCentroidSize);
  // Added in the order of `energy`, so one index names the same contributor in both.
  for (const std::string& name : contributors) a.curves.buses.emplace_back(name, std::vector<double>{});
  return a;
}

void push_curve_frame(CurveAnalyser& a, float left, float right,
                      std::span<const std::pair<float, float>> contributors) {
  take_output(a, left, right);
  const std::size_t count = std::min(contributors.size(), a.energy.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double cl = contributors[i].first;
    const double cr = contributors[i].second;
    a.energy[i] += cl * cl + cr * cr;
  }
  if (++a.count == a.frame_length) emit_point(a);
}

void push_curve_block(CurveAnalyser& a, const float* left, const float* right,
                      std::span<const float* const> contributor_left,
                      std::span<const float* const> contributor_right, std::size_t n) {
  const std::size_t contributors =
      std::min({contributor_left.size(), contributor_right.size(), a.energy.size()});
  std::size_t j = 0;
  while (j < n) {
    // Up to the end of the current point, then the point is emitted.
    const std::size_t stretch = std::min(n - j, a.frame_length - a.count);
    for (std::size_t i = j; i < j + stretch; ++i) take_output(a, left[i], right[i]);
    for (std::size_t c = 0; c < contributors; ++c) {
      // Going on from the stored sum and adding frame by frame in order repeats the additions of
      // push_curve_frame, so the rounding matches too.
      double e = a.energy[c];
      const float* cl = contributor_left[c];
      const float* cr = contributor_right[c];
      for (std::size_t i = j; i < j + stretch; ++i) {
        const double l = cl[i];
        const double r = cr[i];
        e += l * l + r * r;
      }
      a.energy[c] = e;
    }
    a.count += stretch;
    j += stretch;
    if (a.count == a.frame_length) emit_point(a);
  }
}

std::vector<double> floored_curve(const std::vector<std::optional<double>>& series,
                                  std::size_t points) {
  std::vector<double> curve(points, kLoudnessFloor);
  for (std::size_t k = 0; k < points && k < series.size(); ++k) {
    if (series[k] && std::isfinite(*series[k])) curve[k] = std::max(*series[k], kLoudnessFloor);
  }
  return curve;
}

LevelCurves finish_curves(CurveAnalyser&& analyser, const LoudnessMeter& meter) {
  LevelCurves curves = std::move(analyser.curves);
  // The number of points sets the length of both loudness curves, so they line up with `t` index
  // by index however many values the meter gives.
  const std::size_t points = curves.t.size();
  curves.momentary = floored_curve(loudness_series(meter, kMomentaryBlocks), points);
  curves.short_term = floored_curve(loudness_series(meter, kShortTermBlocks), points);
  return curves;
}

Status write_curves_file(const std::filesystem::path& file, const LevelCurves& curves) {
  return fs::write_file_atomic(file, serialize_level_curves(curves));
}

}  // namespace sorvani::render
