#include "daw/render/track_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sorvani::render {
namespace {

// Samples of the dropped channels held at once.
constexpr std::size_t kSpareSamples = 1 << 16;

}  // namespace

Result<TrackStream> TrackStream::open(const std::string& path) {
  auto reader = WavReader::open(path);
  if (!reader) return Error(path + ": " + reader.error().message);
  return TrackStream(std::move(reader).value());
}

void TrackStream::seek(std::uint64_t frame) {
  const std::uint64_t to = std::min(frame, frames());
  if (reader_.seek_frame(to)) position_ = to;
}

std::size_t TrackStream::read_wide(float* left, float* right, std::size_t n) {
  const std::size_t extra = channels() - 2;
  const std::size_t slice = std::max<std::size_t>(1, kSpareSamples / extra);
  spare_.resize(std::min(slice, n) * extra);
  std::vector<float*> out(channels());
  std::size_t done = 0;
  while (done < n) {
    const std::size_t want = std::min(slice, n - done);
    out[0] = left + done;
    out[1] = right + done;
    for (std::size_t c = 0; c < extra; ++c) out[2 + c] = spare_.data() + c * want;
    auto got = reader_.read(out, want);
    if (!got || *got == 0) break;
    done += *got;
    if (*got < want) break;
  }
  return done;
}

std::size_t TrackStream::read(float* left, float* right, std::size_t n) {
  std::size_t got = 0;
  if (channels() == 1) {
    float* out[1] = {left};
    auto read = reader_.read(out, n);
    got = read ? *read : 0;
    std::memcpy(right, left, got * sizeof(float));
  } else if (channels() == 2) {
    float* out[2] = {left, right};
    auto read = reader_.read(out, n);
    got = read ? *read : 0;
  } else {
    got = read_wide(left, right, n);
  }
  // A read error ends this read; what the reader consumed still counts as
  // passed, so the next block starts where the file now stands.
  position_ = reader_.samples_read() / channels();
  std::fill(left + got, left + n, 0.0f);
  std::fill(right + got, right + n, 0.0f);
  return got;
}

}  // namespace sorvani::render
