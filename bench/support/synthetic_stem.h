#pragma once
// The synthetic stems the render and example benchmarks mix: a tone
// against noise, shared so both measure the same material.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "daw/audio/wav.h"

namespace sorvani::bench {

// A tone against noise, different for every stem, written block by block.
inline void write_synthetic_stem(const std::filesystem::path& file, std::size_t index, double seconds,
                                 std::uint32_t rate) {
  auto writer = audio::WavWriter::create(file.string(), rate, 2);
  if (!writer) return;
  std::mt19937 random(static_cast<unsigned>(index + 1));
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  const double hz = 55.0 * static_cast<double>(index + 1);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> left(4096), right(4096);
  for (std::size_t at = 0; at < frames; at += left.size()) {
    const std::size_t n = std::min(left.size(), frames - at);
    for (std::size_t j = 0; j < n; ++j) {
      const double t = static_cast<double>(at + j) / rate;
      const float tone = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t));
      left[j] = tone + noise(random);
      right[j] = 0.8f * tone + noise(random);
    }
    (void)writer.value().write_stereo_block({left.data(), n}, {right.data(), n});
  }
  (void)writer.value().finalize();
}

}  // namespace sorvani::bench
