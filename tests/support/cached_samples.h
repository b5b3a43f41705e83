#pragma once
// Every sample of decoded audio, read whole, for tests that compare it.

#include <vector>

#include "daw/audio/cached_audio.h"

namespace sorvani::testing {

inline std::vector<float> all_samples(const audio::CachedAudio& audio) {
  std::vector<float> samples(static_cast<std::size_t>(2 * audio.frames()));
  if (!audio.read(0, samples)) samples.clear();
  return samples;
}

}  // namespace sorvani::testing
