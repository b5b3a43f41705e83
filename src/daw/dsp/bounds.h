#pragma once
// The bounds that keep settings from a session inside what a processor can
// safely build.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sorvani::dsp {

// Sample rates outside 1..768000 Hz are built as the nearest bound: 0 would
// divide by zero and a huge rate would size the lines without limit.
inline constexpr double kMaxSampleRate = 768000.0;
inline constexpr double kMaxGainDb = 240.0;          // |dB| settings; keeps linear gains finite
inline constexpr double kMaxDelaySeconds = 60.0;     // delay line length
inline constexpr double kMaxPredelayMs = 1000.0;     // reverb pre-delay queue
inline constexpr double kMaxLookaheadMs = 1000.0;    // limiter line

// A tempo that is not finite counts as 120 BPM.
inline double safe_tempo(double tempo) { return std::isfinite(tempo) ? tempo : 120.0; }

inline double effective_rate(std::uint32_t sample_rate) {
  return std::clamp(static_cast<double>(sample_rate), 1.0, kMaxSampleRate);
}

}  // namespace sorvani::dsp
