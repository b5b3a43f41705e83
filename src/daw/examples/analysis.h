#pragma once
// Listening to a sound example: its decoded cache read back, drum hits
// proposed for a stretch of stereo audio, and the third-octave profile of a
// set of spans. All of it is pure apart from the cache read, and runs on a
// blocking worker or the command line's thread.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "records/analysis.h"

namespace sorvani::examples {

// Interleaved stereo at the file's rate.
struct StereoAudio {
  std::vector<float> samples;  // left, right, left, right ...
  std::uint32_t sample_rate = 0;
};

// The WAV file's first two channels (a mono file's one in both) as floats.
// Damaged sample data reads as silence. Fails with "<path>: <reason>" when
// the file does not open as WAV, says a rate of 0, or is longer than the
// studio decodes at all.
Result<StereoAudio> read_wav_f32(const std::string& path);

// Kick, snare and hat onsets between `start` and `end` seconds, timed from
// the beginning of the samples, in time order, each `suggested`. Stretches
// shorter than 2048 frames give none.
std::vector<Hit> detect_drum_hits(const std::vector<float>& samples, std::uint32_t sample_rate,
                                  double start, double end);

inline constexpr std::size_t kBandCount = 29;
// Third-octave centres from 25 Hz to 16 kHz.
extern const std::array<double, kBandCount> kBandCentres;

struct SoundProfile {
  // Band powers in dB relative to the bands from 50 Hz to 12.5 kHz.
  std::vector<double> bands;
  double rms_db = 0.0;
  double peak_db = 0.0;
  double crest_db = 0.0;
  double width = 0.0;  // side / (mid + side) energy
  double centroid_hz = 0.0;
  double seconds = 0.0;  // total length of the measured spans
};

using Spans = std::vector<std::pair<double, double>>;

// All spans pooled into one measurement. A sample rate below 20 Hz still
// measures in blocks of one frame.
SoundProfile compute_third_octave_profile(const std::vector<float>& samples,
                                          std::uint32_t sample_rate, const Spans& spans);

// Seconds to a frame position: truncated, negatives and NaN at 0, values
// past the range of the type at its largest.
std::uint64_t seconds_to_frame(double seconds, std::uint32_t sample_rate);

// A periodic Hann window of `length` single-precision values (the period 2
// below 3 values).
std::vector<float> hann_window(std::size_t length);

}  // namespace sorvani::examples
