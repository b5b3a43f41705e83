#pragma once
// Measuring audio a caller rendered in memory (the kernel's construct
// render): the samples go through a scratch WAV file, so they are measured
// exactly as a bounce of the same samples would be.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/measurement.h"

namespace sorvani::render {

struct RenderedMeasurement {
  std::vector<Measurement> measurements;
  std::optional<std::string> note;  // what kept the figures from being made, or what they hide
};

// Writes the stereo interleaved samples as "sorvani-render-<time>.wav" in
// the system's temporary folder (a new file, never one already there),
// measures it and removes it. When the file cannot be written the list is
// empty and the note reads "could not write render to a scratch WAV: ...".
RenderedMeasurement analyse_rendered_samples(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace sorvani::render
