/*
 * Wraps a stereo block reader so that a caller gets full buffers whatever the source delivers. The
 * two factories fix the length, seek clamps to it, and both reads keep the position that a caller
 * compares with the frame it wants next.
 */
#include "daw/render/track_stream.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "daw/audio/wav.h"

namespace sorvani::render {

Result<TrackStream> TrackStream::open(const std::string& path) {
  auto reader = audio::open_wav_stream(path);
  if (!reader) return Error(path + ": " + reader.error().message);
  const std::uint64_t frames = (*reader)->total_frames().value_or(0);
  return TrackStream(audio::as_stereo(std::move(reader).value()), frames);
}

TrackStream TrackStream::over(std::unique_ptr<audio::BlockReader> stereo) {
  const std::uint64_t frames = stereo->total_frames().value_or(UINT64_MAX);
  return TrackStream(std::move(stereo), frames);
}

Status TrackStream::seek(std::uint64_t frame) {
  // Asking for frame 500 of a 300-frame file seeks to 300, and position() then gives 300.
  const std::uint64_t to = std::min(frame, frames_);
  Status moved = source_->seek(to);
  if (moved) position_ = to;
  return moved;
}

Result<std::size_t> TrackStream::read(std::span<float* const> out, std::size_t frames) {
  float* left = out[0];
  float* right = out[1];
  auto got = source_->read(out, frames);
  // With 512 frames asked for and 200 delivered, samples 200 to 511 are zeroed; a failed read
  // counts as 0 delivered, so the whole block is.
  const std::size_t delivered = got ? *got : 0;
  std::fill(left + delivered, left + frames, 0.0f);
  std::fill(right + delivered, right + frames, 0.0f);
  if (!got) {
    // What the failed read consumed is unknown: stand after the block
    // asked for, so the next block starts where the caller expects.
    (void)seek(position_ + frames);
    return std::move(got).error();
  }
  position_ += delivered;
  return delivered;
}

std::size_t TrackStream::read(float* left, float* right, std::size_t n) {
  float* const out[2] = {left, right};
  auto got = read(out, n);
  return got ? *got : 0;
}

}  // namespace sorvani::render
