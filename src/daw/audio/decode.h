#pragma once
// Decoding any common audio file at its own sample rate: as a block reader
// that decodes packet by packet as it is read, or whole into interleaved
// stereo floats. Containers: WAV, FLAC, MP3, ADTS AAC, MP4/M4A/MOV,
// Matroska/WebM, Ogg; codecs: PCM, IMA and MS ADPCM, FLAC, MP3, AAC, ALAC,
// Vorbis.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error/error.h"
#include "daw/audio/block_reader.h"
#include "daw/audio/decoded_audio.h"

namespace sorvani::audio {

// Reads and decodes the whole file into memory. A mono track is duplicated
// into both channels and channels beyond the second are dropped.
Result<DecodedAudio> decode_audio_file(const std::string& path);

// The extension that hints the container: the text after the file name's
// last dot, unless that dot is the name's first character or the text is
// not valid UTF-8. Empty otherwise.
std::string file_extension_hint(const std::string& path);

// The longest audio a file may decode to. A producer measures and analyses
// files of a few hours at most; a file that decodes to more (a few
// megabytes of compressed silence can hold days) is refused rather than
// decoded without end.
inline constexpr std::uint64_t kMaxDecodedSeconds = 6 * 3600;

// Where a decoder's bytes come from: a file, or any other byte stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; returns how many, 0 at the end of the data, or
  // a negative errno.
  virtual long read(unsigned char* into, std::size_t size) = 0;
  // Moves like lseek(2); returns the new position or a negative errno.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  // Bytes in the whole source.
  virtual std::int64_t size() const = 0;
};

// A file's audio track decoded as it is read. Delivers the channels of the
// decoded frames; the stream ends where the track's parameters change (as
// between chained Ogg streams). Fails with "reading: ..." when the file
// cannot be read and "decoding: ..." when the decoder fails.
class DecodedStream final : public BlockReader {
 public:
  // Opens the file and decodes up to its first audio, so that rate and
  // channels are those of the decoded samples.
  static Result<std::unique_ptr<DecodedStream>> open(const std::string& path);
  // The same over any byte source; `name` only hints the container.
  static Result<std::unique_ptr<DecodedStream>> open(std::unique_ptr<ByteSource> source,
                                                      const std::string& name);
  ~DecodedStream() override;

  std::uint32_t sample_rate() const override;
  std::size_t channels() const override;
  std::optional<std::uint64_t> total_frames() const override { return std::nullopt; }
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;
  // Moves forward by decoding and dropping what lies between; a decoder
  // cannot step back exactly, so a seek before the next frame fails.
  Status seek(std::uint64_t frame) override;

  // The channel count the track declares (2 when it declares none), which
  // may differ from what the decoder delivers.
  std::uint16_t declared_channels() const;

  // The length the container states for the track, in seconds, known
  // before anything past the first audio is decoded; none when it states
  // none. A hint for refusing a file early, never a promise: the decoded
  // frames may differ.
  std::optional<double> declared_seconds() const;

  struct State;

 private:
  explicit DecodedStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvani::audio
