/*
 * Builds WAV files in memory from the inside out: chunk bodies first, then the chunk list with its
 * headers and padding, then the outer RIFF header, and at last the file on disk. Numbers are
 * written byte by byte, lowest byte first, so the result doesn't depend on the machine's byte
 * order. Nothing checks that the parts agree, which lets tests build damaged files on purpose.
 */
#include "wav_bytes.h"

#include <fstream>

namespace sorvani::import::testing {
namespace {

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

void put_tag(Bytes& out, const std::string& tag) { out.insert(out.end(), tag.begin(), tag.end()); }

}  // namespace

Bytes fmt_body(const Format& format) {
  Bytes body;
  put16(body, format.code);
  put16(body, format.channels);
  put32(body, format.sample_rate);
  // Bits are rounded up to whole bytes: 24-bit stereo gives 2 * 3 = 6, and 4-bit mono gives 1.
  const std::uint16_t block = static_cast<std::uint16_t>(format.channels * ((format.bits + 7) / 8));
  put32(body, format.sample_rate * block);
  put16(body, block);
  put16(body, format.bits);
  // The extension adds 2 + 2 + 4 + 2 + 14 = 24 bytes to the 16 above, which makes 40.
  if (format.code == 0xFFFE) {
    put16(body, 22);           // extension size
    put16(body, format.bits);  // valid bits
    put32(body, 0);            // channel mask
    put16(body, format.sub_format);
    const unsigned char guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), guid_tail, guid_tail + 14);
  }
  return body;
}

Bytes bext_body(std::uint64_t time_reference, std::size_t size) {
  Bytes body(size, 0);
  // Stops at the end of the body: with a size of 345 only seven of the eight bytes are written,
  // and below 339 none.
  for (int i = 0; i < 8 && 338 + i < static_cast<int>(size); ++i) {
    body[338 + i] = static_cast<unsigned char>((time_reference >> (8 * i)) & 0xFF);
  }
  return body;
}

Bytes riff_file(const std::vector<Chunk>& chunks, const std::string& riff,
                const std::string& wave) {
  Bytes content;
  put_tag(content, wave);
  for (const auto& chunk : chunks) {
    put_tag(content, chunk.id);
    // A declared size changes only the header; the body below is still written in full.
    put32(content, chunk.declared_size.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    content.insert(content.end(), chunk.body.begin(), chunk.body.end());
    // The pad byte counts towards the RIFF size but not towards the chunk's own size.
    if (chunk.body.size() % 2 == 1) content.push_back(0);
  }
  Bytes file;
  put_tag(file, riff);
  // The size covers the "WAVE" tag and the chunks, so the file is 8 bytes longer than it says.
  put32(file, static_cast<std::uint32_t>(content.size()));
  file.insert(file.end(), content.begin(), content.end());
  return file;
}

Bytes stem_file(const Format& format, std::uint64_t frames,
                std::optional<std::uint64_t> time_reference) {
  std::vector<Chunk> chunks;
  if (time_reference) chunks.push_back({"bext", bext_body(*time_reference), {}});
  chunks.push_back({"fmt ", fmt_body(format), {}});
  // Samples under 8 bits take a whole byte each, as in fmt_body.
  const std::size_t bytes_per_sample = format.bits >= 8 ? format.bits / 8 : 1;
  chunks.push_back({"data", Bytes(frames * format.channels * bytes_per_sample, 0), {}});
  return riff_file(chunks);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_stem(const std::filesystem::path& folder, const std::string& name,
                std::uint32_t sample_rate, std::uint16_t channels,
                std::optional<std::uint64_t> time_reference) {
  Format format;
  format.sample_rate = sample_rate;
  format.channels = channels;
  // With the default 16 bits a stereo stem has 10 * 2 * 2 = 40 data bytes.
  write_file(folder / name, stem_file(format, 10, time_reference));
}

}  // namespace sorvani::import::testing
