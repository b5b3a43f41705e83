#pragma once
// Decoded audio as the studio passes it around: two interleaved channels of
// 32-bit floats (left, right) at the source's own sample rate.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvani::audio {

struct DecodedAudio {
  std::vector<float> samples;  // interleaved stereo, full scale +-1.0
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;  // channels the source declares; samples always hold two
};

inline std::size_t frame_count(const DecodedAudio& audio) { return audio.samples.size() / 2; }

inline double duration_seconds(const DecodedAudio& audio) {
  return audio.sample_rate == 0 ? 0.0
                                : static_cast<double>(frame_count(audio)) / audio.sample_rate;
}

}  // namespace sorvani::audio
