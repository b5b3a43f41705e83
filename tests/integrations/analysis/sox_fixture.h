#pragma once
// Test audio made by sox at test time: each fixture is rendered as raw
// 32-bit float stereo into a temporary folder and read back.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio/decoded_audio.h"
#include "support/temp_folder.h"

namespace sorvani::test {

using testing::TempFolder;

// Runs `sox -r RATE -c CHANNELS -n -c 2 -t f32 OUT <effects...>`: a synthesised
// signal. Fails the calling test when sox fails.
std::filesystem::path sox_synth(const TempFolder& folder, const std::string& name,
                                std::uint32_t rate, int channels,
                                const std::vector<std::string>& effects);

// Runs `sox [options] inputs... -t f32 -c 2 OUT [effects...]`, e.g. to mix
// (-m) or concatenate earlier fixtures.
std::filesystem::path sox_combine(const TempFolder& folder, const std::string& name,
                                  std::uint32_t rate, const std::vector<std::string>& options,
                                  const std::vector<std::filesystem::path>& inputs,
                                  const std::vector<std::string>& effects = {});

// Reads a raw f32 stereo file as decoded audio at `rate`.
audio::DecodedAudio read_raw_stereo(const std::filesystem::path& path, std::uint32_t rate);

// The sox arguments that read a raw f32 stereo fixture.
std::vector<std::string> raw_input(std::uint32_t rate);

// One-shot helper for the common case.
audio::DecodedAudio synth_audio(const TempFolder& folder, const std::string& name, std::uint32_t rate,
                         int channels, const std::vector<std::string>& effects);

}  // namespace sorvani::test
