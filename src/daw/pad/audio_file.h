#pragma once
// Whole WAV files as 32-bit float samples, for the pad's prints: read from
// a track's file, decoded from an uploaded body, encoded for a reply and
// written as a new file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::pad {

// Interleaved samples at full scale +-1.0.
struct FloatAudio {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;
};

// The whole file. Integer samples of b bits are scaled by 1 / 2^(b-1);
// float samples are taken as they are; samples the reader cannot deliver
// are 0.0. A file that cannot be opened or whose header does not read
// fails with "<path>: <reason>".
Result<FloatAudio> read_wav_floats(const std::string& path);

inline constexpr std::string_view kPrintTooLong = "the pad works on at most 120 s at a time";
inline constexpr double kMaxPrintSeconds = 120;

// A WAV file held in memory (a request body). The failure is the reader's
// reason alone ("Ill-formed WAVE file: no RIFF tag found", a bad_request),
// or kPrintTooLong (refused) when the header announces more than
// `max_seconds` of audio at its own rate: the header is checked before any
// sample is decoded.
Result<FloatAudio> decode_wav_bytes(std::string_view bytes, double max_seconds);

// The bytes of a 32-bit float WAV file of these samples.
Result<std::string> encode_wav_in_memory(std::uint16_t channels, std::uint32_t sample_rate,
                                         const std::vector<float>& samples);

// Writes a 32-bit float WAV file that must not exist yet: through a
// temporary file and a rename that never replaces, so a reader never sees
// half a file and no earlier print is overwritten. Fails with
// "<path>: <reason>".
Status write_new_float_wav(const std::string& path, std::uint16_t channels,
                           std::uint32_t sample_rate, const std::vector<float>& samples);

}  // namespace sorvani::pad
