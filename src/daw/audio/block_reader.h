#pragma once
// Audio pulled in blocks: the one way the studio reads audio, whatever holds
// it (a WAV file streamed from disk, a file decoded packet by packet, samples
// already in memory). Readers hold one block's worth of data at a time, never
// a whole file, so thirty five-minute stems cost no more than one.
//
// A reader delivers its source's own channels, planar, as 32-bit floats at
// full scale +-1.0 and at the source's own sample rate. `as_stereo` gives the
// studio's stereo view of any reader: the first two channels, or the only
// channel in both.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error/error.h"

namespace sorvani::audio {

// The highest sample rate a file read from outside may declare: every rate
// a session or a set runs at. Past it, and at 0 Hz, a header describes no
// audio any render, player or measurement here can take.
inline constexpr std::uint32_t kHighestFileSampleRate = 768000;

// Why a file of this rate is not read ("the sample rate is 0 Hz; the
// studio reads files of 1 to 768000 Hz"), or none.
std::optional<Error> file_sample_rate_problem(std::uint32_t rate);

class BlockReader {
 public:
  virtual ~BlockReader() = default;

  virtual std::uint32_t sample_rate() const = 0;
  // Channels each read fills, at least 1.
  virtual std::size_t channels() const = 0;
  // Frames in the whole stream, when the source states them exactly.
  virtual std::optional<std::uint64_t> total_frames() const = 0;

  // Reads up to `frames` frames: `out` holds one buffer per channel, each
  // with room for `frames` samples. Returns the frames read, fewer than asked
  // only at the end of the stream and 0 once it has ended.
  virtual Result<std::size_t> read(std::span<float* const> out, std::size_t frames) = 0;

  // Moves to `frame` of the stream (the end when past it); the next read
  // starts there. A failed seek leaves the reader where it stood.
  virtual Status seek(std::uint64_t frame) = 0;

  // As `read`, in 64-bit floats, for the measurements: a source whose
  // samples hold more than a float's 24 bits (32-bit integers) keeps every
  // one. By default the float samples, widened.
  virtual Result<std::size_t> read_wide(std::span<double* const> out, std::size_t frames);

  // The bits of each stored integer sample; none when the source stores
  // floats or does not say (decoded audio). The measurements' resolution.
  virtual std::optional<unsigned> integer_bits() const { return std::nullopt; }

  // Samples after the last whole frame, which no read delivers: a WAV data
  // chunk may stop part-way through a frame. 0 for every other source.
  virtual std::size_t part_frame_samples() const { return 0; }
};

// Interleaved stereo samples in memory, read without copying them first. An
// odd last value is a frame of its own, heard in both channels.
class InterleavedStereoReader final : public BlockReader {
 public:
  InterleavedStereoReader(std::span<const float> samples, std::uint32_t sample_rate);

  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return (samples_.size() + 1) / 2; }
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;
  Status seek(std::uint64_t frame) override;

 private:
  std::span<const float> samples_;
  std::uint32_t sample_rate_;
  std::size_t next_ = 0;  // index of the next sample
};

// The stereo view of a reader: channels 0 and 1 of the source, or its only
// channel in both; further channels are dropped, not mixed in.
std::unique_ptr<BlockReader> as_stereo(std::unique_ptr<BlockReader> source);

// Reads a stereo reader to its end, interleaved (left, right, ...).
Result<std::vector<float>> read_all_interleaved(BlockReader& stereo);

// The block size readers are asked for when the caller has no reason to
// choose: large enough that per-call costs vanish, small enough to stay in
// the cache.
inline constexpr std::size_t kReadBlockFrames = 4096;

}  // namespace sorvani::audio
