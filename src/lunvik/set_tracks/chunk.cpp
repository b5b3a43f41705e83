#include "lunvik/set_tracks/chunk.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/fs/fs.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_render/set_render.h"

namespace sorvani::set_tracks {
namespace {

constexpr std::uint64_t kLargestKeltraProgramBytes = 4u << 20;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void append_samples(std::string& wav, std::span<const float> interleaved) {
  const std::size_t at = wav.size();
  wav.resize(at + 2 * interleaved.size());
  char* out = wav.data() + at;
  for (const float sample : interleaved) {
    const auto value = static_cast<std::uint16_t>(chunk_sample(sample));
    *out++ = static_cast<char>(value & 0xff);
    *out++ = static_cast<char>(value >> 8);
  }
}

// What the cache key is made of, fed into one SHA-256: every input of the
// render, each with its length so that no two inputs run together.
class KeyDigest {
 public:
  KeyDigest() { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~KeyDigest() { EVP_MD_CTX_free(context_); }
  KeyDigest(const KeyDigest&) = delete;
  KeyDigest& operator=(const KeyDigest&) = delete;

  void add(std::string_view part) {
    const std::uint64_t size = part.size();
    EVP_DigestUpdate(context_, &size, sizeof size);
    EVP_DigestUpdate(context_, part.data(), part.size());
  }
  void add(double number) {
    const auto bits = std::bit_cast<std::uint64_t>(number);
    EVP_DigestUpdate(context_, &bits, sizeof bits);
  }
  std::string finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, out.data(), &length);
    return std::string(reinterpret_cast<const char*>(out.data()), length);
  }

 private:
  EVP_MD_CTX* context_ = EVP_MD_CTX_new();
};

// The set's keltra loader, also putting the text of each program it loads
// into the key: a program edited on disk makes a new chunk. The text is
// read just before the loader reads it (at the loader's own ceiling); a
// program saved between the two reads is caught by the next request's key.
mix::KeltraLoader keying_loader(const live::OpenSet& open, KeyDigest& key) {
  return [&open, &key, load = live::set_keltra_loader(open.folder)](std::string_view file) {
    fs::ConfineOptions hidden_too;
    hidden_too.allow_hidden = true;
    key.add(file);
    if (auto path = fs::confine(open.folder, file, hidden_too)) {
      auto text = fs::read_text_file(*path, kLargestKeltraProgramBytes);
      key.add(text ? std::string_view(*text) : std::string_view("\x01unreadable"));
    }
    return load(file);
  };
}

Status check_span(std::optional<double> from_bar, std::optional<double> to_bar) {
  if (!from_bar || !to_bar) return fail(ErrorKind::refused, "give from_bar and to_bar");
  if (*to_bar - *from_bar > kLongestChunkBars) {
    return fail(ErrorKind::refused, "a chunk is at most 64 bars");
  }
  return ok_status();
}

}  // namespace

std::int16_t chunk_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const double clamped = std::clamp(static_cast<double>(sample), -1.0, 1.0);
  const double scaled = std::round(clamped * 32767.0);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::string chunk_wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint16_t kBits = 16;
  constexpr std::uint16_t kBlockAlign = kChannels * kBits / 8;
  std::string header;
  header.reserve(kChunkHeaderBytes);
  header += "RIFF";
  put_u32(header, 36 + data_bytes);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);  // integer PCM
  put_u16(header, kChannels);
  put_u32(header, sample_rate);
  put_u32(header, sample_rate * kBlockAlign);
  put_u16(header, kBlockAlign);
  put_u16(header, kBits);
  header += "data";
  put_u32(header, data_bytes);
  return header;
}

std::string encode_chunk_wav(std::span<const float> interleaved, std::uint32_t sample_rate) {
  std::string wav;
  wav.reserve(kChunkHeaderBytes + 2 * interleaved.size());
  wav = chunk_wav_header(sample_rate, static_cast<std::uint32_t>(2 * interleaved.size()));
  append_samples(wav, interleaved);
  return wav;
}

std::shared_ptr<const std::string> ChunkCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& entry) { return entry.key == key; });
  if (found == entries_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found);
  return found->wav;
}

void ChunkCache::put(const std::string& key, std::shared_ptr<const std::string> wav) {
  if (!wav || wav->size() > budget_ / 3) return;
  std::lock_guard lock(mutex_);
  for (auto at = entries_.begin(); at != entries_.end(); ++at) {
    if (at->key != key) continue;
    bytes_ -= at->wav->size();
    entries_.erase(at);
    break;
  }
  bytes_ += wav->size();
  entries_.push_front(Entry{key, std::move(wav)});
  while (bytes_ > budget_ && !entries_.empty()) {
    bytes_ -= entries_.back().wav->size();
    entries_.pop_back();
  }
}

Result<std::shared_ptr<const std::string>> render_chunk(live::SetStore& store, ChunkCache& cache,
                                                        std::optional<double> from_bar,
                                                        std::optional<double> to_bar) {
  if (Status span = check_span(from_bar, to_bar); !span) return std::move(span).error();
  const live::SetReadGuard open = store.read_blocking();
  if (!*open) return fail(ErrorKind::conflict, "no set is open");
  const live::OpenSet& set = **open;
  const std::string mix_text = live::read_set_mix(set.folder);

  KeyDigest key;
  key.add(set.folder.string());
  key.add(mix_text);
  key.add(write_json_pretty(set.set));
  key.add(*from_bar);
  key.add(*to_bar);
  const mix::SetCheck check = mix::check_set(mix_text, mix::mix_tracks(set.set),
                                             set.set.sample_rate, keying_loader(set, key));
  const std::string digest = key.finish();
  if (auto kept = cache.find(digest)) return kept;

  std::string wav = chunk_wav_header(set.set.sample_rate, 0);
  if (check.plan) {
    // A chunk is held whole in memory: however slow a hand-edited track's
    // tempo makes a bar, it is no longer than 64 bars at the slowest tempo a
    // set may state.
    const double frames = (*to_bar - *from_bar) * check.plan->bar_frames;
    if (!(frames <= kLongestChunkSeconds * set.set.sample_rate)) {
      return fail(ErrorKind::refused, "a chunk is at most 64 bars");
    }
    // The WAV's final size, so that the render never moves it.
    if (frames > 0) wav.reserve(kChunkHeaderBytes + 4 * (static_cast<std::size_t>(frames) + 2));
  }
  const mixer::SampleSink sink = [&wav](std::span<const float> block) { append_samples(wav, block); };
  const set_render::TrackAudioSource tracks = [&set](const SetTrack& track) {
    return live::cached_track_audio(set, track);
  };
  auto rendered = set_render::render_checked_set(check, set.set, tracks, from_bar, to_bar, sink);
  if (!rendered) return std::move(rendered).error();
  const std::size_t data_bytes = wav.size() - kChunkHeaderBytes;
  if (data_bytes > UINT32_MAX - 36) {
    return fail(ErrorKind::refused, "the chunk is too long for one WAV file");
  }
  const std::string header =
      chunk_wav_header(set.set.sample_rate, static_cast<std::uint32_t>(data_bytes));
  std::memcpy(wav.data(), header.data(), header.size());
  auto made = std::make_shared<const std::string>(std::move(wav));
  cache.put(digest, made);
  return made;
}

}  // namespace sorvani::set_tracks
