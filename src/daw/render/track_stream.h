#pragma once
// A WAV file read as the render hears it: in frame order, as a stereo pair
// (a mono file in both channels, the first two channels of a wider one),
// silence past the end of the data, and a jump only where a clip asks for
// another place in the file. The file's own sample rate plays no part:
// file frames are session frames one for one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/audio/wav.h"

namespace sorvani::render {

class TrackStream {
 public:
  // Fails with "<path>: <reader's reason>", the path as given.
  static Result<TrackStream> open(const std::string& path);

  std::size_t channels() const { return reader_.channels(); }
  std::uint32_t sample_rate() const { return reader_.sample_rate(); }
  // Whole frames in the data chunk.
  std::uint64_t frames() const { return reader_.header().sample_count / reader_.channels(); }
  // The frame the next read starts at.
  std::uint64_t position() const { return position_; }

  // Moves to `frame` (the end when past it). A failed seek leaves the
  // stream where it stood.
  void seek(std::uint64_t frame);

  // Fills `n` frames of both buffers and moves on by what the file held;
  // frames past the end of the data, and samples that cannot be read, are
  // silence. Gives the frames the file delivered.
  std::size_t read(float* left, float* right, std::size_t n);

 private:
  explicit TrackStream(WavReader reader) : reader_(std::move(reader)) {}
  std::size_t read_wide(float* left, float* right, std::size_t n);

  WavReader reader_;
  std::uint64_t position_ = 0;
  // Channels past the second land here and are dropped; read a slice at a
  // time, so a file of many channels costs no more memory than a stereo one.
  std::vector<float> spare_;
};

}  // namespace sorvani::render
