/*
 * Estimates the musical key of a mono signal from how its spectral magnitude falls on the twelve
 * pitch classes. KeyTracker takes the signal in blocks: each frame is windowed, transformed and
 * folded into twelve shares, which add up in one running profile. finish() then compares a copy of
 * that profile with a major and a minor template at each of the twelve tonics and names the best
 * match. The bin map and the bin range are fixed at construction, so one tracker serves one sample
 * rate.
 */
#include "integrations/analysis/key.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "daw/fft/fft.h"
#include "integrations/analysis/track_analysis.h"

namespace sorvani::analysis {
namespace {

constexpr std::size_t kKeyWindow = 8192;
constexpr std::size_t kKeyHop = 4096;
constexpr double kLowestHz = 55.0;
constexpr double kHighestHz = 2000.0;  // excluded

using Profile = std::array<double, 12>;

// Krumhansl-Kessler probe-tone ratings, from the tonic upwards.
constexpr Profile kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                   2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr Profile kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                   2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr const char* kNoteNames[12] = {"C",  "C#", "D", "Eb", "E",  "F",
                                        "F#", "G",  "Ab", "A", "Bb", "B"};

// The % operator keeps the sign of the dividend, so a negative remainder is lifted by m: with m =
// 12, -14 leaves -2 and gives 10.
int positive_mod(long long value, int m) {
  const long long r = value % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

// Pitch class of each of the lower half of the bins, -1 for unused bins.
std::vector<int> pitch_class_map(std::uint32_t sample_rate) {
  std::vector<int> map(kKeyWindow / 2, -1);
  for (std::size_t k = 0; k < map.size(); ++k) {
    const double hz = static_cast<double>(k) * sample_rate / static_cast<double>(kKeyWindow);
    // The lower limit also keeps bin 0, at 0 Hz, away from the logarithm. At 44100 Hz, bins 11
    // (59.2 Hz) to 371 (1997.2 Hz) get a class.
    if (hz >= kLowestHz && hz < kHighestHz) {
      const double semitones = std::round(12.0 * std::log2(hz / 440.0));
      // Semitones count from the A at 440 Hz, and the 9 moves the origin to C: 261.6 Hz is -9
      // semitones away and gets class 0.
      map[k] = positive_mod(static_cast<long long>(semitones) + 9, 12);
    }
  }
  return map;
}

// Subtracts the mean; returns the sum of the centred squares.
double centre(Profile& values) {
  double mean = 0.0;
  for (const double v : values) mean += v;
  mean /= 12.0;
  double squares = 0.0;
  for (double& v : values) {
    v -= mean;
    squares += v * v;
  }
  return squares;
}

struct Candidate {
  int tonic = 0;
  bool minor = false;
  double correlation = 0.0;
};

// Gives the Pearson correlation of the track with one key. `track` must already be centred and
// `track_squares` must be what centre() returned for it, since only the template is centred here.
Candidate correlate(const Profile& track, double track_squares, int tonic, bool minor) {
  const Profile& mode = minor ? kMinorProfile : kMajorProfile;
  Profile rotated{};
  // Puts the tonic's rating at the tonic's own pitch class: for A (9), mode[0] lands at 9 and
  // mode[3] wraps round to 0.
  for (int j = 0; j < 12; ++j) rotated[static_cast<std::size_t>((tonic + j) % 12)] = mode[j];
  const double profile_squares = centre(rotated);
  double product = 0.0;
  for (std::size_t pc = 0; pc < 12; ++pc) product += track[pc] * rotated[pc];
  double root = std::sqrt(profile_squares * track_squares);
  // A flat track profile has no spread, so the floor turns 0 / 0 into a correlation of 0; the
  // negated test catches NaN as well.
  if (!(root >= 1e-12)) root = 1e-12;
  return {tonic, minor, product / root};
}

}  // namespace

const char* note_name(int pitch_class) { return kNoteNames[positive_mod(pitch_class, 12)]; }

std::string camelot_code(int tonic, bool minor) {
  // A fifth is 7 semitones and 7 * 7 = 49 is 1 modulo 12, so each fifth moves one step round the
  // wheel: C major gives 8, G major 56 % 12 + 1 = 9.
  const int number = minor ? positive_mod(7LL * tonic + 28, 12) + 1
                           : positive_mod(7LL * tonic + 7, 12) + 1;
  return std::to_string(number) + (minor ? "A" : "B");
}

KeyTracker::KeyTracker(std::uint32_t sample_rate)
    : silent_(sample_rate == 0),
      cutter_(kKeyWindow, kKeyHop),
      classes_(pitch_class_map(sample_rate)),
      window_(hann_window(kKeyWindow)),
      fft_(kKeyWindow) {
  // The frequencies that have a class are one stretch of bins.
  const auto used = [](int pitch_class) { return pitch_class >= 0; };
  first_bin_ = static_cast<std::size_t>(std::find_if(classes_.begin(), classes_.end(), used) - classes_.begin());
  // Counting back from rend() gives one past the last used bin. With no used bin this is 0 while
  // first_bin_ is the map's size, and the max below makes the range empty.
  end_bin_ = static_cast<std::size_t>(classes_.rend() - std::find_if(classes_.rbegin(), classes_.rend(), used));
  end_bin_ = std::max(end_bin_, first_bin_);
}

// Each frame adds its pitch-class shares of magnitude to the profile.
void KeyTracker::push(std::span<const float> mono) {
  if (silent_) return;
  cutter_.push(mono, [this](const float* frame) {
    // The frame is real: the real-input transform gives the bins the
    // complex one gave, in about a quarter of its time here.
    double* frame_in = fft_.input();
    for (std::size_t i = 0; i < kKeyWindow; ++i) frame_in[i] = frame[i] * window_[i];
    fft_.execute();
    const std::complex<double>* spectrum = fft_.output();
    Profile shares{};
    for (std::size_t k = first_bin_; k < end_bin_; ++k) {
      if (classes_[k] < 0) continue;
      const double re = spectrum[k].real(), im = spectrum[k].imag();
      shares[static_cast<std::size_t>(classes_[k])] += static_cast<float>(std::sqrt(re * re + im * im));
    }
    // Dividing by the frame's total gives each counted frame a weight of 1, so loud passages do
    // not outweigh quiet ones.
    double total = 0.0;
    for (const double v : shares) total += v;
    // Near-silent frames would only add rounding noise to the shares.
    if (total > 0.001)
      for (std::size_t pc = 0; pc < 12; ++pc) profile_[pc] += shares[pc] / total;
  });
}

Key KeyTracker::finish() const {
  // Centring changes the values, so it works on a copy and the running profile stays intact.
  Profile track = profile_;
  const double track_squares = centre(track);

  std::vector<Candidate> candidates;
  for (int tonic = 0; tonic < 12; ++tonic)
    for (const bool minor : {false, true})
      candidates.push_back(correlate(track, track_squares, tonic, minor));
  // Ties keep the order of the loops above: after silence all 24 correlations are 0, and C major,
  // pushed first, stays in front.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     return a.correlation > b.correlation;
                   });

  const Candidate& key = candidates[0];
  Key result;
  result.name = std::string(note_name(key.tonic)) + (key.minor ? " minor" : " major");
  result.camelot = camelot_code(key.tonic, key.minor);
  // Confidence is the lead over the runner-up, not the correlation itself: 0.8123 against 0.7451
  // gives 0.067.
  result.confidence =
      std::round((key.correlation - candidates[1].correlation) * 1000.0) / 1000.0;
  return result;
}

Key find_key(std::span<const float> mono, std::uint32_t sample_rate) {
  KeyTracker tracker(sample_rate);
  tracker.push(mono);
  return tracker.finish();
}

}  // namespace sorvani::analysis
