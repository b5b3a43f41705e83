/*
 * Names the cache file of a track's waveform peaks and decides whether its bytes may be served
 * again. The name carries a hash of the track's file text, while freshness rests on modification
 * times, not on content. Absent, stale and unreadable caches all come back as none, so a caller
 * cannot tell them apart.
 */
#include "daw/render/peaks_cache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/fs/fs.h"

namespace sorvani::render {
namespace {

constexpr std::uint64_t kPeaksCacheReadLimit = 64ull << 20;

// b must lie in 1 to 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ull;
  std::uint64_t v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull;
  std::uint64_t v3 = 0x7465646279746573ull;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

bool modified(const std::filesystem::path& path, struct timespec& when) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  when = info.st_mtim;
  return true;
}

// The cache is the studio's own file: a link or anything else but a
// regular file under its name is no cache, and is replaced when the
// peaks are written.
bool cache_modified(const std::filesystem::path& path, struct timespec& when) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  when = info.st_mtim;
  return true;
}

}  // namespace

std::filesystem::path peaks_cache_folder(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "peaks";
}

std::uint64_t siphash13(std::string_view bytes) {
  SipState s;  // keys (0, 0): the initial constants stand as they are
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Builds the word from its highest byte down, little-endian on any host; the unsigned cast
    // stops bytes from 0x80 up from sign-extending.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + k]);
    s.absorb(m);
  }
  // The last word holds the length's low byte on top and the 0 to 7 leftover bytes below: 13 bytes
  // leave 5, under a top byte of 13.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t k = 0; whole + k < bytes.size(); ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  }
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string track_peaks_cache_name(std::string_view id, std::string_view file) {
  std::string hashed(file);
  // The closing 0xFF is part of what is hashed; dropping it would change the names and leave
  // existing caches unfound.
  hashed.push_back(static_cast<char>(0xFF));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(hashed)));
  return "track-" + std::string(id) + "-" + hex + ".json";
}

std::optional<std::string> fresh_peaks_cache(const std::filesystem::path& cache,
                                             const std::filesystem::path& source) {
  struct timespec cached {}, original {};
  if (!cache_modified(cache, cached) || !modified(source, original)) return std::nullopt;
  // Equal times count as fresh. Nanoseconds matter only within the same second: 100 s 5 ns is
  // older than 100 s 9 ns.
  const bool older = cached.tv_sec < original.tv_sec ||
                     (cached.tv_sec == original.tv_sec && cached.tv_nsec < original.tv_nsec);
  if (older) return std::nullopt;
  auto bytes = fs::read_own_file(cache, kPeaksCacheReadLimit);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace sorvani::render
