#pragma once
// Our own RIFF/WAVE reader and writer. The reader streams samples in file
// order from a small buffer, one at a time or in blocks; the writer produces
// the studio's one output layout: 32-bit float samples behind a 58-byte
// header of the IEEE float format (with its extension size and a `fact`
// chunk), which every reader takes without a warning.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/audio/block_reader.h"

namespace sorvani::audio {

enum class WavSampleFormat { integer, float32 };

struct WavHeader {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat format = WavSampleFormat::integer;
  // Samples of all channels in the data chunk. A chunk that declares more
  // bytes than the file holds is cut to the whole samples actually present.
  std::uint32_t sample_count = 0;
  std::uint64_t data_offset = 0;  // byte position of the first sample
};

// Texts the reader and writer fail with, besides the system's own I/O texts
// ("<strerror> (os error N)", as the file-system layer words them).
inline constexpr const char* kWavTruncated = "Failed to read enough bytes.";
inline constexpr const char* kWavUnsupported = "The wave format of the file is not supported.";
inline constexpr const char* kWavOddSampleCount =
    "The number of samples written is not a multiple of the number of channels.";

// Reads a WAV file from disk as it goes: the header at opening, then the
// samples through a 64 KiB buffer, sample by sample or a block at a time.
// As a block reader it delivers every channel of the file; a trailing
// sample that does not complete a frame is never delivered.
class WavReader final : public audio::BlockReader {
 public:
  // Opens the file and reads its header up to the first sample.
  static Result<WavReader> open(const std::string& path);

  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&& other) noexcept;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader() override;

  const WavHeader& header() const { return header_; }
  std::uint32_t samples_read() const { return samples_read_; }

  std::uint32_t sample_rate() const override { return header_.sample_rate; }
  std::size_t channels() const override { return header_.channels; }
  std::optional<std::uint64_t> total_frames() const override {
    return header_.sample_count / header_.channels;
  }
  // Integers are scaled by 1 / 2^(bits - 1). A read error of the system
  // fails the call; data that ends early ends the stream.
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;
  // As `read`, in 64-bit floats: 32-bit integer samples keep every bit.
  Result<std::size_t> read(std::span<double* const> out, std::size_t frames);
  // Moves to a frame of the data (the end when past it); the next read
  // starts there.
  Status seek(std::uint64_t frame) override;
  Result<std::size_t> read_wide(std::span<double* const> out, std::size_t frames) override {
    return read(out, frames);
  }
  std::optional<unsigned> integer_bits() const override {
    if (header_.format != WavSampleFormat::integer) return std::nullopt;
    return header_.bits_per_sample;
  }
  std::size_t part_frame_samples() const override {
    return header_.sample_count % header_.channels;
  }

  // The next sample of an integer file, centred on zero (8-bit data is
  // unsigned on disk). False at the end of the data or on a read error.
  bool next_int(std::int32_t& sample);
  // The next sample of a float file. False at the end or on a read error.
  bool next_float(float& sample);
  // The next sample of either format at full scale +-1.0 (integers divided
  // by 2^(bits - 1)). False at the end or on a read error.
  bool next_scaled(double& sample);

 private:
  WavReader() = default;
  bool fill(std::size_t needed);
  const unsigned char* take(std::size_t bytes);
  template <class T>
  Result<std::size_t> read_planar(std::span<T* const> out, std::size_t frames);

  int fd_ = -1;
  int read_error_ = 0;  // errno of the last failed read, 0 when none
  WavHeader header_;
  std::uint32_t samples_read_ = 0;
  std::uint32_t bytes_per_sample_ = 0;
  double int_scale_ = 1.0;
  std::vector<unsigned char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads the header only (the file is closed again).
Result<WavHeader> read_wav_header(const std::string& path);

// A WAV file opened as a block reader: how code outside this folder reads
// WAV files.
Result<std::unique_ptr<audio::BlockReader>> open_wav_stream(const std::string& path);

// A buffered writer of 32-bit float WAV files. The sizes in the header are
// written as 0 at creation and filled in by finalize(); a writer dropped
// unfinished fills them in too, ignoring errors, so the file stays readable.
class WavWriter {
 public:
  // Creates or truncates the file and writes the header. A failure of the
  // system, then or later, names the file and what to do
  // (fs::save_failure_text); the writer's own refusals are its texts.
  static Result<WavWriter> create(const std::string& path, std::uint32_t sample_rate,
                                  std::uint16_t channels = 2);
  // As `create`, but never replaces a file: when `path` exists the
  // creation fails with "<path>: File exists (os error 17); ...".
  static Result<WavWriter> create_new(const std::string& path, std::uint32_t sample_rate,
                                      std::uint16_t channels = 2);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  Status write_sample(float sample);
  Status write_interleaved(std::span<const float> samples);
  // min(left.size(), right.size()) frames, left then right (stereo writers).
  Status write_stereo_block(std::span<const float> left, std::span<const float> right);
  // Writes the final sizes and flushes. The writer is closed afterwards.
  Status finalize();

  std::uint64_t samples_written() const { return samples_written_; }

 private:
  WavWriter() = default;
  static Result<WavWriter> create_with(const std::string& path, std::uint32_t sample_rate,
                                       std::uint16_t channels, int open_flags);
  Status flush();
  // Room at the buffer's end for up to `items` more of `width` samples
  // each (flushed first when it is full), counted as written: the bytes
  // for the caller to fill, whole items only.
  Result<std::span<unsigned char>> next_run(std::size_t items, std::size_t width);
  Status finish(bool check_frames);
  void close_quietly();
  // `status` with a failure of the system told for this writer's file.
  Status told(Status status) const;

  std::string path_;
  int fd_ = -1;
  std::uint16_t channels_ = 2;
  std::uint64_t samples_written_ = 0;
  std::vector<unsigned char> buffer_;
};

// The header of a 32-bit float WAV file holding `data_bytes` of samples.
std::vector<unsigned char> wav_float_header(std::uint32_t sample_rate, std::uint16_t channels,
                                            std::uint32_t data_bytes);

// Writes interleaved stereo samples as a 2-channel float WAV file; an odd
// last sample becomes a frame of its own (left = right). The file is
// written beside the target and renamed over it (fs::replace_file_with),
// so a link or a FIFO under the name is replaced, not written through.
// Failures of the system name `path` (never the temporary file) and what
// to do.
Status write_wav_file(const std::string& path, std::uint32_t sample_rate,
                      std::span<const float> samples);

}  // namespace sorvani::audio
