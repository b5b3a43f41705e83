#pragma once
// What the stem import needs from a WAV file, read from its header chunks
// alone: the RIFF chunk list, the `fmt ` chunk (the extensible form too)
// and the Broadcast Wave `bext` time reference. The audio is never read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::import {

inline constexpr std::string_view kNotRiffWave = "not a RIFF/WAVE file";
inline constexpr std::string_view kNoDataChunk = "no data chunk";
inline constexpr std::string_view kNoUsableFmt = "no usable fmt chunk";
// A header read that met the end of the file.
inline constexpr std::string_view kShortRead = "failed to fill whole buffer";

struct WavProbe {
  // Position of the first sample in frames since midnight, from a `bext`
  // chunk of at least 346 bytes; none without one.
  std::optional<std::uint64_t> time_reference;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  bool is_float = false;  // format code 3, directly or as the sub-format
};

// Reads the header chunks of one RIFF/WAVE file. Failures are the messages
// above or the system's error text ("No such file or directory (os error
// 2)"). A `data` chunk that declares more bytes than the file holds counts
// only the bytes present, so a cut-off file never reports audio it lacks.
Result<WavProbe> probe_wav_file(const std::filesystem::path& path);

}  // namespace sorvani::import
