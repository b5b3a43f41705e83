#pragma once
// A WAV file read as the render hears it: in frame order, as a stereo pair
// (a mono file in both channels, the first two channels of a wider one),
// silence past the end of the data, and a jump only where a clip asks for
// another place in the file. The file's own sample rate plays no part:
// file frames are session frames one for one.
//
// It is one of the studio's block readers, so whatever takes a reader can
// take a track.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error/error.h"
#include "daw/audio/block_reader.h"

namespace sorvani::render {

class TrackStream final : public audio::BlockReader {
 public:
  // Fails with "<path>: <reader's reason>", the path as given.
  static Result<TrackStream> open(const std::string& path);
  // Any stereo reader heard as a track: as long as it says it is, silence
  // past that (a reader that does not say has no end).
  static TrackStream over(std::unique_ptr<audio::BlockReader> stereo);

  std::uint32_t sample_rate() const override { return source_->sample_rate(); }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return frames_; }
  // Whole frames in the data chunk.
  std::uint64_t frames() const { return frames_; }
  // The frame the next read starts at.
  std::uint64_t position() const { return position_; }

  // Moves to `frame` (the end when past it). A failed seek leaves the
  // stream where it stood.
  Status seek(std::uint64_t frame) override;

  // Fills `frames` frames of both buffers and moves on by what the file
  // held; frames past the end of the data are silence. Gives the frames the
  // file delivered. A read the system refuses is silence too, and fails;
  // the stream then stands after the frames asked for.
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;

  // As `read`, taking a failed read as silence.
  std::size_t read(float* left, float* right, std::size_t n);

 private:
  TrackStream(std::unique_ptr<audio::BlockReader> source, std::uint64_t frames)
      : source_(std::move(source)), frames_(frames) {}

  std::unique_ptr<audio::BlockReader> source_;  // the file's stereo view
  std::uint64_t frames_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace sorvani::render
