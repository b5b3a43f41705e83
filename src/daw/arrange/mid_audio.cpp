/*
 * Opens WAV files and adds their mid signal into a buffer the caller sized. One helper does the
 * seeking, reading and mixing; read_mid hands it a fresh reader, MidReader one it keeps per path.
 */
#include "daw/arrange/mid_audio.h"

#include <algorithm>

#include "daw/audio/block_reader.h"
#include "daw/audio/wav.h"

namespace sorvani::arrange {
namespace {

// Adds what `reader` holds of song frames [from, from + out.size()) to
// `out`, the reader's file playing from song frame `offset`.
void add_from(audio::BlockReader& reader, std::uint64_t offset, std::int64_t from, std::vector<double>& out) {
  const std::size_t n = out.size();
  // With offset 1000, from 900 and 256 values, first is -100, so skip is 100 and the file's first
  // 156 frames land from out[100] on.
  const std::int64_t first = from - static_cast<std::int64_t>(offset);
  const std::size_t skip =
      first < 0 ? static_cast<std::size_t>(std::min<std::int64_t>(-first, static_cast<std::int64_t>(n))) : 0;
  if (skip >= n || !reader.seek(static_cast<std::uint64_t>(std::max<std::int64_t>(first, 0)))) return;
  std::vector<std::vector<float>> buffers(reader.channels(), std::vector<float>(n - skip));
  std::vector<float*> at(buffers.size());
  std::size_t got = 0;
  while (got < n - skip) {
    for (std::size_t c = 0; c < buffers.size(); ++c) at[c] = buffers[c].data() + got;
    Result<std::size_t> read = reader.read(at, n - skip - got);
    if (!read || *read == 0) break;
    got += *read;
  }
  for (std::size_t i = 0; i < got; ++i) {
    // A mono file has one buffer at front and back, so it adds its full value.
    out[skip + i] += 0.5 * (static_cast<double>(buffers.front()[i]) + buffers.back()[i]);
  }
}

}  // namespace

std::vector<double> read_mid(const std::string& path, std::uint64_t offset, std::int64_t from, std::size_t n) {
  std::vector<double> mid(n, 0.0);
  Result<std::unique_ptr<audio::BlockReader>> opened = audio::open_wav_stream(path);
  if (opened) add_from(**opened, offset, from, mid);
  return mid;
}

// Defined here because the map's unique_ptr needs the complete BlockReader to delete it.
MidReader::MidReader() = default;
MidReader::~MidReader() = default;

void MidReader::add(const std::string& path, std::uint64_t offset, std::int64_t from, std::vector<double>& out) {
  auto found = open_.find(path);
  if (found == open_.end()) {
    Result<std::unique_ptr<audio::BlockReader>> opened = audio::open_wav_stream(path);
    // A failed open is kept as null, so later calls for that path add nothing and do not retry.
    found = open_.emplace(path, opened ? std::move(opened).value() : nullptr).first;
  }
  if (found->second) add_from(*found->second, offset, from, out);
}

}  // namespace sorvani::arrange
