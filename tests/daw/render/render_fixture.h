#pragma once
// Stems made by sox at test time and sessions built over them, for the
// render's tests: every stem is a 32-bit float WAV file in a test folder,
// and bounces are read back through sox so that our own reader is not the
// judge of our own writer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/session.h"
#include "support/temp_folder.h"

namespace sorvani::render::test {

inline constexpr std::uint32_t kRate = 48000;

// `sox -n -r 48000 -c <channels> -e floating-point -b 32 <name>.wav synth
// <seconds> <synth args...> [effects...]`; fails the test when sox fails.
std::filesystem::path make_stem(const testing::TempFolder& folder, const std::string& name,
                                double seconds, int channels,
                                const std::vector<std::string>& synth);

// A track over a stem: the whole file from `offset`, feeding `bus`.
Track stem_track(const std::string& id, const std::filesystem::path& file, std::uint64_t offset = 0,
                 const std::string& bus = "");

// A session at 48 kHz and 120 BPM without a tail.
Session empty_session();

// The samples of a WAV file as sox decodes them, interleaved.
std::vector<float> read_wav_floats(const testing::TempFolder& folder, const std::filesystem::path& wav);

// The largest absolute difference of two sample runs; the length
// difference counts as infinity.
double max_difference(const std::vector<float>& a, const std::vector<float>& b);

// The file's bytes hashed (FNV-1a, 64 bits), for comparing renders.
std::uint64_t file_hash(const std::filesystem::path& path);

}  // namespace sorvani::render::test
