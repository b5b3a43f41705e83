#pragma once
// The musical key of a track: a pitch-class profile of the whole track
// correlated with the 24 rotations of the Krumhansl-Kessler key profiles.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/fft/fft.h"
#include "integrations/analysis/track_analysis.h"
#include "records/analysis.h"

namespace sorvani::analysis {

// The pitch-class profile of a mono signal pushed in pieces, and the key it
// names once the whole signal has been heard.
class KeyTracker {
 public:
  explicit KeyTracker(std::uint32_t sample_rate);
  void push(std::span<const float> mono);
  Key finish() const;

 private:
  bool silent_;  // a rate of 0 hears nothing
  FrameCutter cutter_;
  std::vector<int> classes_;  // pitch class of each lower bin, -1 when unused
  std::size_t first_bin_ = 0, end_bin_ = 0;  // the bins that have a class lie in between
  std::vector<float> window_;
  fft::RealFft fft_;
  std::array<double, 12> profile_{};
};

// The key of a mono signal; silence or a track shorter than one 8192-sample
// frame is C major with confidence 0.
Key find_key(std::span<const float> mono, std::uint32_t sample_rate);

// "C" .. "B" for pitch class 0 .. 11 (0 = C), flats for the black keys but F# and C#.
const char* note_name(int pitch_class);

// The Camelot wheel position of a key: "8B" for C major, "8A" for A minor.
std::string camelot_code(int tonic, bool minor);

}  // namespace sorvani::analysis
