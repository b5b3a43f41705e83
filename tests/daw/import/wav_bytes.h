#pragma once
// Small RIFF/WAVE files put together chunk by chunk, for headers that no
// audio program writes: odd chunk orders, short or lying chunks, surround
// stems, time references.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvani::import::testing {

using Bytes = std::vector<unsigned char>;

struct Chunk {
  std::string id;  // four characters
  Bytes body;
  // The size written in the chunk header; the body's own size when unset.
  std::optional<std::uint32_t> declared_size;
};

struct Format {
  std::uint16_t code = 1;  // 1 integer PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::uint16_t bits = 16;
  std::uint16_t sub_format = 1;  // the extensible form's sub-format code
};

// 16 bytes, or 40 for the extensible form.
Bytes fmt_body(const Format& format);
// A `bext` body of `size` bytes holding the time reference at offset 338
// when it fits.
Bytes bext_body(std::uint64_t time_reference, std::size_t size = 346);
// "RIFF", a size, "WAVE" (or the given tags), then the chunks, each padded
// to an even length.
Bytes riff_file(const std::vector<Chunk>& chunks, const std::string& riff = "RIFF",
                const std::string& wave = "WAVE");

// A stem: `fmt `, an optional `bext` and `frames` frames of silence.
Bytes stem_file(const Format& format, std::uint64_t frames,
                std::optional<std::uint64_t> time_reference = std::nullopt);

void write_file(const std::filesystem::path& path, const Bytes& bytes);

// A 16-bit stem of 10 frames written to `folder / name`.
void write_stem(const std::filesystem::path& folder, const std::string& name,
                std::uint32_t sample_rate = 48000, std::uint16_t channels = 2,
                std::optional<std::uint64_t> time_reference = std::nullopt);

}  // namespace sorvani::import::testing
