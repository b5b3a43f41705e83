#include "lunvik/set_tracks/track_file.h"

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

std::string too_long_message(const std::string& path) {
  return path + ": the track is longer than an hour; a set takes tracks of an hour at most";
}

}  // namespace

Result<std::string> file_sha256(const std::string& path) {
  auto file = fs::open_regular_file(path);
  if (!file) return Error(path + ": " + file.error().message);
  DigestContext digest;
  if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1) {
    return fail(ErrorKind::internal, "the SHA-256 digest is not available");
  }
  std::vector<unsigned char> buffer(kHashReadBytes);
  for (;;) {
    const ssize_t got = ::read(file->fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(path + ": " + fs::last_os_error_text());
    if (got == 0) break;
    EVP_DigestUpdate(digest.context, buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.context, out.data(), &length) != 1) {
    return fail(ErrorKind::internal, "the SHA-256 digest failed");
  }
  return hex_of(std::span(out.data(), length));
}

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

Result<live::SharedAudio> decode_set_track_audio(const std::string& path) {
  auto opened = audio::DecodedStream::open(path);
  if (!opened) return std::move(opened).error();
  std::unique_ptr<audio::DecodedStream> stream = std::move(opened).value();
  if (const auto stated = stream->declared_seconds(); stated && *stated > kLongestTrackSeconds) {
    return Error(too_long_message(path));
  }
  auto decoded = std::make_shared<audio::DecodedAudio>();
  decoded->sample_rate = stream->sample_rate();
  decoded->channels = stream->declared_channels();
  const auto most_frames =
      static_cast<std::uint64_t>(std::ceil(kLongestTrackSeconds * decoded->sample_rate));
  std::unique_ptr<audio::BlockReader> stereo = audio::as_stereo(std::move(stream));

  std::vector<float> left(audio::kReadBlockFrames), right(audio::kReadBlockFrames);
  const std::array<float*, 2> planes{left.data(), right.data()};
  for (;;) {
    auto got = stereo->read(planes, audio::kReadBlockFrames);
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    if (audio::frame_count(*decoded) + *got > most_frames) return Error(too_long_message(path));
    for (std::size_t i = 0; i < *got; ++i) {
      decoded->samples.push_back(left[i]);
      decoded->samples.push_back(right[i]);
    }
  }
  if (decoded->samples.empty()) return Error("the file decoded to no audio");
  decoded->samples.shrink_to_fit();
  return live::SharedAudio(std::move(decoded));
}

Result<ReadTrack> read_track_file(const std::string& path, std::span<const std::string> taken_ids) {
  auto hash = file_sha256(path);
  if (!hash) return std::move(hash).error();
  auto audio = decode_set_track_audio(path);
  if (!audio) return std::move(audio).error();

  ReadTrack read;
  read.track.name = track_name_of(path);
  read.track.id = unique_track_id(read.track.name, taken_ids);
  read.track.file = path;
  read.track.hash = std::move(hash).value();
  read.track.frames = audio::frame_count(**audio);
  read.track.sample_rate = (*audio)->sample_rate;
  read.track.channels = (*audio)->channels;
  read.track.analysis = analysis::analyse_set_track(**audio);
  read.audio = std::move(audio).value();
  return read;
}

}  // namespace sorvani::set_tracks
