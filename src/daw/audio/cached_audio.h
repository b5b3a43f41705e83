#pragma once
// Decoded audio kept in a file of its own rather than in the process's
// memory: interleaved stereo 32-bit floats after a small header. The file
// is read with pread into its readers' own small buffers, never mapped: it
// lies in a folder other programs reach (a sync client, a restore, a
// checkout), and a mapped file another program cuts short faults the
// process that reads it. Read so, its pages are the system's file cache,
// never the studio's own memory, so an hour-long track costs the studio no
// more than a short one, and a file cut short is a failure of the read
// that says so, after which the track is decoded again.
//
// The file, little-endian:
//
//   0    "SVCACHE1"
//   8    sample rate (u32), then the channels the source declares (u16), 0 (u16)
//   16   frames (u64)
//   24   source size in bytes (u64)
//   32   source modification time, nanoseconds since the epoch (i64)
//   40   the first 24 bytes of the SHA-256 of the samples, then bytes 8 to 40
//   64   frames x (left, right) floats
//
// The source's size and time say which file the samples were decoded
// from: a cache file whose source has changed since is not used. The
// digest says the samples, and the rate and length they are read at, are
// the ones decoded: a file rewritten in place by another program (the same
// size, other bytes in its samples or its header; or a cache of an older
// build, whose digest bytes are zeros) is not a cache when it is opened,
// and a held one written to since it was opened is no longer intact.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/audio/block_reader.h"

namespace sorvani::audio {

// What can be told about a file without reading it.
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const SourceStamp&) const = default;
};

// The stamp of the file `path` names (links followed). Fails with the
// system's text.
Result<SourceStamp> source_stamp(const std::filesystem::path& path);

class CachedAudio {
 public:
  // Opens the cache file, reading its samples once to check them against
  // their digest. Fails when it is missing, not a cache file, holds fewer
  // samples than its header says, or others than its digest says.
  static Result<std::shared_ptr<const CachedAudio>> open(const std::filesystem::path& file);
  // Samples held in memory instead: for audio that never had a file of its
  // own (tests, short clips).
  static std::shared_ptr<const CachedAudio> in_memory(std::vector<float> interleaved,
                                                      std::uint32_t sample_rate,
                                                      std::uint16_t channels = 2);

  CachedAudio(const CachedAudio&) = delete;
  CachedAudio& operator=(const CachedAudio&) = delete;
  ~CachedAudio();

  std::uint64_t frames() const { return frames_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  const SourceStamp& source() const { return source_; }

  // Copies frames [first, first + out.size() / 2) into `out`, interleaved
  // stereo (frame k is samples 2k and 2k + 1); the range lies within
  // frames(). Fails, naming the file, when the file no longer holds them
  // (another program cut it short): the audio is then no longer intact.
  Status read(std::uint64_t first, std::span<float> out) const;

  // Whether the file still holds every frame its header promised, as it
  // was opened: false once a read came short, when the file is shorter
  // now, or when it was written to since. Always true for samples in
  // memory.
  bool intact() const;

 private:
  friend class CachedAudioWriter;
  CachedAudio() = default;
  static Result<std::shared_ptr<const CachedAudio>> open_file(const std::filesystem::path& file,
                                                              bool check_samples);

  std::uint64_t frames_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 2;
  SourceStamp source_;
  SourceStamp written_;  // the cache file's own size and change time when opened
  int fd_ = -1;  // -1 for samples in memory
  std::filesystem::path file_;
  mutable std::atomic<bool> cut_short_{false};
  std::vector<float> memory_;
};

// The failure of a read from a cache file that another program cut short.
std::string cut_short_text(const std::filesystem::path& file);

// The cached audio as one of the studio's block readers (stereo, from its
// first frame), for work that hears a track from start to end.
class CachedAudioReader final : public BlockReader {
 public:
  explicit CachedAudioReader(std::shared_ptr<const CachedAudio> audio) : audio_(std::move(audio)) {}

  std::uint32_t sample_rate() const override { return audio_->sample_rate(); }
  std::size_t channels() const override { return 2; }
  std::optional<std::uint64_t> total_frames() const override { return audio_->frames(); }
  Result<std::size_t> read(std::span<float* const> out, std::size_t frames) override;
  Status seek(std::uint64_t frame) override;

 private:
  std::shared_ptr<const CachedAudio> audio_;
  std::uint64_t next_ = 0;
  std::vector<float> interleaved_;
};

// Writes a cache file while the audio is decoded: into a temporary file of
// its own in `folder` (made when missing), moved into place by `finish`.
// A writer dropped before then removes its temporary file.
class CachedAudioWriter {
 public:
  static Result<CachedAudioWriter> create(const std::filesystem::path& folder);

  CachedAudioWriter(CachedAudioWriter&& other) noexcept;
  CachedAudioWriter& operator=(CachedAudioWriter&&) = delete;
  CachedAudioWriter(const CachedAudioWriter&) = delete;
  ~CachedAudioWriter();

  Status append(std::span<const float> left, std::span<const float> right);
  std::uint64_t frames() const { return frames_; }

  // Completes the header, puts the file at `target` (replacing one there)
  // and opens it.
  Result<std::shared_ptr<const CachedAudio>> finish(const std::filesystem::path& target,
                                                    std::uint32_t sample_rate,
                                                    std::uint16_t channels,
                                                    const SourceStamp& source);

 private:
  struct Digest;
  CachedAudioWriter(int fd, std::filesystem::path temp);
  Status flush();

  int fd_ = -1;
  std::unique_ptr<Digest> digest_;  // of the samples written so far
  std::filesystem::path temp_;
  std::vector<float> pending_;  // interleaved, written in large pieces
  std::uint64_t frames_ = 0;
};

// Reads the stereo reader to its end into a new cache file in `folder`,
// left for the caller to finish under its name. Fails with the reader's
// failure, with "the file decoded to no audio", and with `too_long` as soon
// as more than `most_frames` frames have come.
Result<CachedAudioWriter> write_stereo_cache(BlockReader& stereo, const std::filesystem::path& folder,
                                             std::uint64_t most_frames = UINT64_MAX,
                                             const std::string& too_long = "");

}  // namespace sorvani::audio
