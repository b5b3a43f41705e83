#include "lunvik/set_tracks/track_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/audio/cached_audio.h"
#include "daw/audio/decode.h"
#include "integrations/analysis/track_analysis.h"

namespace sorvani::set_tracks {
namespace {

// Large enough that the digest, not the reads, sets the pace.
constexpr std::size_t kHashReadBytes = 1 << 20;

struct DigestContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(context); }
};

std::string hex_of(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// The file as the decoder reads it, digested as it goes: every byte the
// decoder is handed goes into the SHA-256 in file order, and bytes it
// skips by seeking ahead are read for the digest alone, so one opening of
// the file gives both the audio and the hash that names it. (A decoder
// that reads a part twice, after seeking back, has it digested once.)
class DigestingSource final : public audio::ByteSource {
 public:
  DigestingSource(fs::ReadOnlyFile file, std::int64_t size, EVP_MD_CTX* digest)
      : file_(std::move(file)), size_(size), digest_(digest) {}

  long read(unsigned char* into, std::size_t size) override {
    if (Status caught_up = digest_up_to(position_); !caught_up) return -EIO;
    for (;;) {
      const ssize_t got = ::pread(file_.fd(), into, size, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -errno;
      const std::int64_t end = position_ + got;
      // A read past the end (the decoder may seek beyond it, after a size a
      // header claims) gets nothing, and nothing is digested.
      if (got > 0 && end > digested_) {
        const std::int64_t skip = std::max<std::int64_t>(digested_ - position_, 0);
        EVP_DigestUpdate(digest_, into + skip, static_cast<std::size_t>(end - digested_));
        digested_ = end;
      }
      position_ = end;
      return static_cast<long>(got);
    }
  }

  std::int64_t seek(std::int64_t offset, int whence) override {
    std::int64_t at = offset;
    if (whence == SEEK_CUR) at = position_ + offset;
    if (whence == SEEK_END) at = size_ + offset;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -EINVAL;
    if (at < 0) return -EINVAL;
    position_ = at;
    return at;
  }

  std::int64_t size() const override { return size_; }

  // The rest of the file into the digest, once the decoder is done.
  Status digest_to_end() { return digest_up_to(size_); }
  int fd() const { return file_.fd(); }

 private:
  Status digest_up_to(std::int64_t end) {
    std::vector<unsigned char> buffer;
    while (digested_ < end) {
      buffer.resize(kHashReadBytes);
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - digested_, kHashReadBytes));
      const ssize_t got = ::pread(file_.fd(), buffer.data(), want, static_cast<off_t>(digested_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fs::os_error(errno);
      if (got == 0) break;  // the file is shorter than it was
      EVP_DigestUpdate(digest_, buffer.data(), static_cast<std::size_t>(got));
      digested_ += got;
    }
    return ok_status();
  }

  fs::ReadOnlyFile file_;
  std::int64_t size_ = 0;
  EVP_MD_CTX* digest_;
  std::int64_t position_ = 0;  // where the decoder reads next
  std::int64_t digested_ = 0;  // bytes [0, digested_) are in the digest
};

std::string too_long_message(const std::string& path) {
  return path + ": the track is longer than an hour; a set takes tracks of an hour at most";
}

}  // namespace

std::string track_name_of(std::string_view path) {
  const std::filesystem::path file_name = std::filesystem::path(std::string(path)).filename();
  const std::string name = file_name.string();
  if (name.empty() || name == "." || name == "..") return "track";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string unique_track_id(std::string_view name, std::span<const std::string> taken) {
  const std::string slug = text::slugify(name);
  std::string candidate = slug;
  for (std::uint64_t counter = 2; text::text_in_list(candidate, taken); ++counter) {
    candidate = slug + "-" + std::to_string(counter);
  }
  return candidate;
}

namespace {

struct DecodedTrack {
  std::string hash;
  live::SharedAudio audio;
};

Result<DecodedTrack> decode_and_hash(const std::string& path, const std::filesystem::path& set_folder) {
  auto file = fs::open_regular_file(path);
  if (!file) return fs::save_failure({}, path, std::move(file).error(), fs::FileUse::read);
  struct stat info {};
  if (::fstat(file->fd(), &info) != 0) return fs::save_failure({}, path, fs::os_error(errno), fs::FileUse::read);
  DigestContext digest;
  if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1) {
    return fail(ErrorKind::internal, "the SHA-256 digest is not available");
  }
  const audio::SourceStamp stamp{static_cast<std::uint64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                     info.st_mtim.tv_nsec};
  auto owned = std::make_unique<DigestingSource>(std::move(file).value(), info.st_size, digest.context);
  DigestingSource& source = *owned;
  auto opened = audio::DecodedStream::open(std::move(owned), path);
  if (!opened) return std::move(opened).error();
  std::unique_ptr<audio::DecodedStream> stream = std::move(opened).value();
  if (const auto stated = stream->declared_seconds(); stated && *stated > kLongestTrackSeconds) {
    return Error(too_long_message(path));
  }
  const std::uint32_t rate = stream->sample_rate();
  const std::uint16_t channels = stream->declared_channels();
  const auto most_frames = static_cast<std::uint64_t>(std::ceil(kLongestTrackSeconds * rate));
  std::unique_ptr<audio::BlockReader> stereo = audio::as_stereo(std::move(stream));
  auto cache_folder = live::own_track_cache_folder(set_folder);
  if (!cache_folder) return std::move(cache_folder).error();
  auto written = audio::write_stereo_cache(*stereo, *cache_folder, most_frames,
                                           too_long_message(path));
  if (!written) return std::move(written).error();
  if (Status rest = source.digest_to_end(); !rest) return Error(path + ": " + rest.error().message);
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.context, out.data(), &length) != 1) {
    return fail(ErrorKind::internal, "the SHA-256 digest failed");
  }
  DecodedTrack decoded;
  decoded.hash = hex_of(std::span(out.data(), length));
  const std::filesystem::path target = live::track_cache_file(set_folder, decoded.hash);
  auto mapped = written->finish(target, rate, channels, stamp);
  // The writer's failures and the map's own refusals name their files
  // already; the system's refusals of the map are told here.
  if (!mapped) return fs::save_failure({}, target, std::move(mapped).error(), fs::FileUse::read);
  decoded.audio = std::move(mapped).value();
  return decoded;
}

}  // namespace

Result<ReadTrack> read_track_file(const std::string& path, std::span<const std::string> taken_ids,
                                  const std::filesystem::path& set_folder) {
  auto decoded = decode_and_hash(path, set_folder);
  if (!decoded) return std::move(decoded).error();
  const live::SharedAudio& audio = decoded->audio;
  ReadTrack read;
  read.track.name = track_name_of(path);
  read.track.id = unique_track_id(read.track.name, taken_ids);
  read.track.file = path;
  read.track.hash = std::move(decoded->hash);
  read.track.frames = audio->frames();
  read.track.sample_rate = audio->sample_rate();
  read.track.channels = audio->channels();
  auto analysed = analysis::analyse_track([&]() -> Result<std::unique_ptr<audio::BlockReader>> {
    return std::unique_ptr<audio::BlockReader>(std::make_unique<audio::CachedAudioReader>(audio));
  });
  if (!analysed) return std::move(analysed).error();
  read.track.analysis = std::move(analysed).value();
  read.audio = audio;
  return read;
}

}  // namespace sorvani::set_tracks
