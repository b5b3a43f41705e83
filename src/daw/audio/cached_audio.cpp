/*
 * Writes decoded stereo audio to a cache file with a digest, and reads it back by frame.
 * CachedAudioWriter gathers samples in pending_, flushes them in order to a temporary file behind
 * a blank header while feeding the digest, and finish fills in the header and moves the file into
 * place. CachedAudio::open_file checks header, length and, when asked, digest before taking over
 * the descriptor; CachedAudioReader then walks a shared CachedAudio with a position of its own.
 * Writer and checker must hash the same bytes in the same order: samples first, then header
 * fields.
 */
#include "daw/audio/cached_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <openssl/evp.h>

#include "base/fs/fs.h"

namespace sorvani::audio {
namespace {

constexpr std::array<char, 8> kMagic = {'S', 'V', 'C', 'A', 'C', 'H', 'E', '1'};
constexpr std::size_t kHeaderBytes = 64;
// Written in pieces of this many frames: few system calls, little memory.
constexpr std::size_t kWriteFrames = 1 << 16;

// The argument's type sets the field's width: a std::uint16_t put at 12 fills bytes 12 and 13 and
// leaves 14 and 15 as they were.
template <class T>
void put(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);  // the studio runs little-endian
}

// Copied rather than cast, because a byte pointer promises no alignment for T. T must be as wide
// as the type `put` stored there.
template <class T>
T get(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// pwrite may take only part of the data, so pointer, size and offset advance together until
// nothing is left. An interrupted call is repeated from the same place.
Status write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t put_bytes = ::pwrite(fd, bytes, size, offset);
    if (put_bytes < 0 && errno == EINTR) continue;
    if (put_bytes < 0) return fs::os_error(errno);
    bytes += put_bytes;
    size -= static_cast<std::size_t>(put_bytes);
    offset += put_bytes;
  }
  return ok_status();
}

// The digest kept in the header: the first bytes of the SHA-256 of the
// samples, then of the header's fields before it (rate, channels, frames,
// source), so a cache another program rewrote in place (the same size,
// other bytes, in its samples or its header) is found out when it is
// opened, and decoded again.
constexpr std::size_t kFieldsAt = 8;
// Bytes 8 to 39 are hashed and 40 to 63 hold the result, 64 - 40 = 24 bytes, so the digest does
// not cover itself.
constexpr std::size_t kDigestAt = 40;
constexpr std::size_t kDigestBytes = kHeaderBytes - kDigestAt;
constexpr std::size_t kDigestReadBytes = 1 << 20;

// Owns an OpenSSL hashing context. A null context means no digest is available: add then does
// nothing and finish returns none, so callers need check only what finish returns. After finish
// the context is finalised and takes no more data.
struct SampleDigest {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  SampleDigest() {
    if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(std::exchange(context, nullptr));
    }
  }
  SampleDigest(SampleDigest&& other) noexcept : context(std::exchange(other.context, nullptr)) {}
  SampleDigest& operator=(SampleDigest&&) = delete;
  ~SampleDigest() { EVP_MD_CTX_free(context); }

  void add(const void* data, std::size_t size) {
    if (context != nullptr) EVP_DigestUpdate(context, data, size);
  }
  // The kept part of the digest; none when the digest is not available.
  std::optional<std::array<unsigned char, kDigestBytes>> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> whole{};
    unsigned int length = 0;
    if (context == nullptr || EVP_DigestFinal_ex(context, whole.data(), &length) != 1 || length < kDigestBytes) {
      return std::nullopt;
    }
    std::array<unsigned char, kDigestBytes> kept{};
    std::memcpy(kept.data(), whole.data(), kDigestBytes);
    return kept;
  }
};

// Whether the samples of the open cache file `fd` (`frames` of them after
// the header) and the header's fields are those its digest was taken of.
Result<bool> samples_match_digest(int fd, std::uint64_t frames, const unsigned char* header) {
  SampleDigest digest;
  std::vector<unsigned char> buffer(kDigestReadBytes);
  // open_file has already bounded frames by the file's size, so this product cannot overflow.
  std::uint64_t left = frames * 8;
  auto at = static_cast<off_t>(kHeaderBytes);
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const ssize_t got = ::pread(fd, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fs::os_error(errno);
    // The file ended before its promised samples, so it is a mismatch rather than a system error.
    if (got == 0) return false;
    digest.add(buffer.data(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
    at += got;
  }
  digest.add(header + kFieldsAt, kDigestAt - kFieldsAt);
  const auto kept = digest.finish();
  return kept && std::memcmp(kept->data(), header + kDigestAt, kDigestBytes) == 0;
}

}  // namespace

Result<SourceStamp> source_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fs::os_error(errno);
  return SourceStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

CachedAudio::~CachedAudio() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<const CachedAudio>> CachedAudio::open(const std::filesystem::path& file) {
  return open_file(file, true);
}

Result<std::shared_ptr<const CachedAudio>> CachedAudio::open_file(const std::filesystem::path& file,
                                                                  bool check_samples) {
  auto opened = fs::open_own_file(file);
  if (!opened) return std::move(opened).error();
  struct stat info {};
  // Taken before the digest check: a write during that check moves the change time away from the
  // one kept in written_, and intact then turns false.
  if (::fstat(opened->fd(), &info) != 0) return fs::os_error(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::array<unsigned char, kHeaderBytes> header{};
  if (size < kHeaderBytes ||
      ::pread(opened->fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) {
    return Error(file.string() + ": not a cache file of decoded audio");
  }
  const auto frames = get<std::uint64_t>(header.data() + 16);
  // Dividing the bytes present, rather than multiplying frames, avoids overflow from a wild count
  // in the header. A 144-byte file has room for (144 - 64) / 8 = 10 frames, so a header claiming
  // 11 is refused; bytes beyond the claimed frames are accepted.
  if (frames > (size - kHeaderBytes) / 8) {
    return Error(file.string() + ": the cache file is cut short");
  }
  if (check_samples) {
    auto matches = samples_match_digest(opened->fd(), frames, header.data());
    if (!matches) return fs::save_failure({}, file, std::move(matches).error(), fs::FileUse::read);
    if (!*matches) return Error(file.string() + ": the cache file's samples are not those it was made with");
  }
  std::shared_ptr<CachedAudio> audio(new CachedAudio());
  audio->frames_ = frames;
  audio->sample_rate_ = get<std::uint32_t>(header.data() + 8);
  audio->channels_ = get<std::uint16_t>(header.data() + 12);
  audio->source_ = {get<std::uint64_t>(header.data() + 24), get<std::int64_t>(header.data() + 32)};
  audio->written_ = {static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
  // From here the CachedAudio owns the descriptor and closes it in its destructor. Keeping it open
  // lets these samples be read even after another file is renamed over the path.
  audio->fd_ = opened->release();
  audio->file_ = file;
  return std::shared_ptr<const CachedAudio>(std::move(audio));
}

std::string cut_short_text(const std::filesystem::path& file) {
  return fs::display(file) +
         ": the track's decoded audio was cut short by another program; it is decoded again "
         "the next time the track is played, so try again";
}

Status CachedAudio::read(std::uint64_t first, std::span<float> out) const {
  if (fd_ < 0) {
    // In memory, a range past the end is filled out with silence: with 6 samples held, first = 2
    // and room for 4, from is 4, n is 2 and the last two values become 0.
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(2 * first, memory_.size()));
    const std::size_t n = std::min(out.size(), memory_.size() - from);
    std::copy_n(memory_.data() + from, n, out.data());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
    return ok_status();
  }
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::size_t left = out.size_bytes();
  // Each pread gets an explicit offset, so no shared file position moves and several readers can
  // use one CachedAudio.
  auto at = static_cast<off_t>(kHeaderBytes + first * 8);
  while (left > 0) {
    const ssize_t got = ::pread(fd_, bytes, left, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fs::save_failure({}, file_, fs::os_error(errno), fs::FileUse::read);
    // End of file inside the range is taken as a cut file, and the flag tells intact. A range past
    // frames() can end here too, which is why callers must stay within it.
    if (got == 0) {
      cut_short_.store(true);
      return Error(cut_short_text(file_));
    }
    bytes += got;
    left -= static_cast<std::size_t>(got);
    at += got;
  }
  return ok_status();
}

bool CachedAudio::intact() const {
  if (fd_ < 0) return true;
  // The flag is not reset, so a file that once came short stays not intact even if it grows back.
  if (cut_short_.load()) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  // Written to since it was opened (its change time moves with every
  // write): no longer known to hold the samples its digest was taken of.
  const SourceStamp now{static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
  return now == written_ && now.size >= kHeaderBytes + frames_ * 8;
}

std::shared_ptr<const CachedAudio> CachedAudio::in_memory(std::vector<float> interleaved,
                                                          std::uint32_t sample_rate,
                                                          std::uint16_t channels) {
  std::shared_ptr<CachedAudio> audio(new CachedAudio());
  // An odd last value is dropped so that frames_ is exactly half the samples: six or seven values
  // both give 3 frames.
  if (interleaved.size() % 2 != 0) interleaved.pop_back();
  audio->memory_ = std::move(interleaved);
  audio->frames_ = audio->memory_.size() / 2;
  audio->sample_rate_ = sample_rate;
  audio->channels_ = channels;
  return audio;
}

Result<std::size_t> CachedAudioReader::read(std::span<float* const> out, std::size_t frames) {
  // seek clamps next_ and read adds at most what remains, so next_ stays within frames() and the
  // subtraction cannot wrap.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, audio_->frames() - next_));
  if (n == 0) return std::size_t{0};
  interleaved_.resize(2 * n);
  if (Status got = audio_->read(next_, interleaved_); !got) return std::move(got).error();
  for (std::size_t k = 0; k < n; ++k) {
    out[0][k] = interleaved_[2 * k];
    out[1][k] = interleaved_[2 * k + 1];
  }
  // Moved only after a successful read, so a failed one leaves the position where it was.
  next_ += n;
  return n;
}

Status CachedAudioReader::seek(std::uint64_t frame) {
  next_ = std::min(frame, audio_->frames());
  return ok_status();
}

namespace {

// A failure of the disk while the cache is written, told for the folder
// that holds it: the temporary file's name means nothing to the producer.
Error told(const std::filesystem::path& folder, Error failure) {
  return fs::save_failure({}, folder, std::move(failure), fs::FileUse::write);
}

}  // namespace

Result<CachedAudioWriter> CachedAudioWriter::create(const std::filesystem::path& folder) {
  if (Status made = fs::create_folders(folder); !made) return told(folder, std::move(made).error());
  std::filesystem::path temp = fs::temporary_path_for(folder / "decoded");
  // O_EXCL refuses a name already taken, so two writers cannot end up filling the same temporary
  // file.
  Result<fs::Descriptor> file = fs::open_file(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!file) return told(folder, std::move(file).error());
  const int fd = file->release();
  // The writer takes over descriptor and path before anything is written, so an early return from
  // here on closes and removes the file.
  CachedAudioWriter writer(fd, std::move(temp));
  // Fills the header's place. Until finish writes the real one, open_file rejects the file because
  // kMagic is absent.
  const std::array<unsigned char, kHeaderBytes> blank{};
  if (Status written = write_all_at(fd, blank.data(), blank.size(), 0); !written) {
    return told(folder, std::move(written).error());
  }
  writer.pending_.reserve(2 * kWriteFrames);
  return writer;
}

// Held by pointer, so the header needs no OpenSSL types and a moved writer carries the same
// running hash along.
struct CachedAudioWriter::Digest : SampleDigest {};

CachedAudioWriter::CachedAudioWriter(int fd, std::filesystem::path temp)
    : fd_(fd), digest_(std::make_unique<Digest>()), temp_(std::move(temp)) {}

// Only one writer may own the file. The other's fd_ becomes -1 and its temp_ is cleared
// explicitly, since a moved-from path has no guaranteed value; a path left there would make its
// destructor delete the file this writer is still filling.
CachedAudioWriter::CachedAudioWriter(CachedAudioWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      digest_(std::move(other.digest_)),
      temp_(std::move(other.temp_)),
      pending_(std::move(other.pending_)),
      frames_(other.frames_) {
  other.temp_.clear();
}

CachedAudioWriter::~CachedAudioWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) (void)fs::remove_file(temp_);
}

Status CachedAudioWriter::flush() {
  if (pending_.empty()) return ok_status();
  // Written in order, so the digest takes the samples as they lie in the file.
  digest_->add(pending_.data(), pending_.size() * sizeof(float));
  // frames_ already counts the pending frames, so they are taken off to find where this piece
  // starts. With 65636 frames counted and 200 samples pending, that is 64 + (65636 - 100) * 8 =
  // 524352.
  const off_t at = static_cast<off_t>(kHeaderBytes + (frames_ - pending_.size() / 2) * 8);
  Status written = write_all_at(fd_, pending_.data(), pending_.size() * sizeof(float), at);
  // Emptied even after a failure, when frames_ and the digest have already moved on, so a writer
  // that failed must be dropped, not continued.
  pending_.clear();
  if (!written) return told(temp_.parent_path(), std::move(written).error());
  return written;
}

// Pairs the two sides up to the shorter one; what is left of the longer is ignored.
Status CachedAudioWriter::append(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    pending_.push_back(left[i]);
    pending_.push_back(right[i]);
    // Counted before any flush, whose offset relies on frames_ including the pending frames.
    ++frames_;
    if (pending_.size() == 2 * kWriteFrames) {
      if (Status written = flush(); !written) return written;
    }
  }
  return ok_status();
}

Result<std::shared_ptr<const CachedAudio>> CachedAudioWriter::finish(
    const std::filesystem::path& target, std::uint32_t sample_rate, std::uint16_t channels,
    const SourceStamp& source) {
  // The last samples must enter the digest before the header fields do, the order
  // samples_match_digest repeats. A writer can be finished once: this call finalises the digest
  // and gives up the descriptor.
  if (Status written = flush(); !written) return std::move(written).error();
  std::array<unsigned char, kHeaderBytes> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  put(header.data() + 8, sample_rate);
  put(header.data() + 12, channels);
  put(header.data() + 16, frames_);
  put(header.data() + 24, source.size);
  put(header.data() + 32, source.modified_ns);
  digest_->add(header.data() + kFieldsAt, kDigestAt - kFieldsAt);
  if (const auto kept = digest_->finish()) std::memcpy(header.data() + kDigestAt, kept->data(), kept->size());
  if (Status written = write_all_at(fd_, header.data(), header.size(), 0); !written) {
    return told(temp_.parent_path(), std::move(written).error());
  }
  // A cache can be made again, so it is not flushed to disk: a file cut
  // short by a crash says so by its size and is made anew.
  if (::close(std::exchange(fd_, -1)) != 0) return told(temp_.parent_path(), fs::os_error(errno));
  // `target` changes only once the file is complete and closed. If the move fails, temp_ is still
  // set and the destructor removes the temporary file; after success it is cleared, as nothing is
  // left to remove.
  if (Status moved = fs::rename_path(temp_, target); !moved) return told(target, std::move(moved).error());
  temp_.clear();
  // Just written from the samples the digest was taken of.
  return CachedAudio::open_file(target, false);
}

Result<CachedAudioWriter> write_stereo_cache(BlockReader& stereo, const std::filesystem::path& folder,
                                             std::uint64_t most_frames, const std::string& too_long) {
  auto created = CachedAudioWriter::create(folder);
  if (!created) return std::move(created).error();
  CachedAudioWriter writer = std::move(created).value();
  std::vector<float> left(kReadBlockFrames), right(kReadBlockFrames);
  float* const planes[2] = {left.data(), right.data()};
  for (;;) {
    auto got = stereo.read(planes, kReadBlockFrames);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    // Checked before appending, so a block that would pass the limit is not written. With a limit
    // of 10000, full blocks bring 4096, then 8192, and the third fails at 12288. Returning drops
    // the writer and with it the temporary file.
    if (writer.frames() + *got > most_frames) return Error(too_long);
    if (Status written = writer.append({left.data(), *got}, {right.data(), *got}); !written) {
      return std::move(written).error();
    }
  }
  if (writer.frames() == 0) return Error("the file decoded to no audio");
  return writer;
}

}  // namespace sorvani::audio
