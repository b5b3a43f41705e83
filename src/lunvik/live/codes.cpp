#include "lunvik/live/codes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "base/text/text.h"

namespace sorvani::live {
namespace {

// Fills `bytes` from OpenSSL's generator (one per thread, seeded from the
// system and reseeded as it runs), else from the system itself. A code must
// never come from a generator that could not be seeded: then nothing comes.
void secure_random_bytes(unsigned char* bytes, std::size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) == 1) return;
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(bytes + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system gave no random bytes for a code");
    }
    filled += static_cast<std::size_t>(got);
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string invite_url(std::string_view reach, std::string_view set, std::string_view code) {
  std::string url = "lunvik://";
  url += reach;
  url += '/';
  url += set;
  url += '/';
  url += code;
  return url;
}

bool is_code(std::string_view text) {
  return text.size() == kCodeLength &&
         text.find_first_not_of(kCodeCharacters) == std::string_view::npos;
}

std::string random_code() {
  // A byte below 248 (8 x 31) maps onto the 31 characters evenly; the
  // bytes above are drawn again, so no character is likelier than another.
  constexpr unsigned kEvenBelow = 256 - 256 % kCodeCharacters.size();
  std::string code;
  code.reserve(kCodeLength);
  std::array<unsigned char, 64> pool{};
  while (code.size() < kCodeLength) {
    secure_random_bytes(pool.data(), pool.size());
    for (unsigned char byte : pool) {
      if (byte >= kEvenBelow) continue;
      code += kCodeCharacters[byte % kCodeCharacters.size()];
      if (code.size() == kCodeLength) break;
    }
  }
  return code;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    // Only a broken OpenSSL installation gets here; no digest is better
    // than a wrong one.
    throw std::runtime_error("SHA-256 is not available");
  }
  return text::hex_digits({digest.data(), length});
}

bool is_sha256_hex(std::string_view text) {
  constexpr std::size_t kDigits = 64;
  return text.size() == kDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::int64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(since).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  if (name.find(':') != std::string_view::npos) return false;
  // A NUL would cut the name short where the system reads it.
  if (name.find('\0') != std::string_view::npos) return false;
  // A separator first is a root, or a server share or device ("\\server").
  if (is_separator(name.front())) return false;
  bool first = true;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = at;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(at, end - at);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty()) first = false;
    at = end + 1;
  }
  return true;
}

bool holds_control_character(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = text::next_code_point(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0x2028 || c == 0x2029) return true;
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  }
  return false;
}

Status check_player_name(std::string_view name) {
  if (holds_control_character(name)) return fail(ErrorKind::refused, std::string(kPlayerNameRule));
  if (name.size() > kMostPlayerNameBytes) {
    return fail(ErrorKind::refused, "a player name is at most " + std::to_string(kMostPlayerNameBytes) +
                                        " bytes, and this one has " + std::to_string(name.size()) +
                                        ": shorten it");
  }
  return ok_status();
}

}  // namespace sorvani::live
