/*
 * Draws pairing tokens from the kernel's random source, checks tokens and builds the address that
 * carries one. The two checks do not replace each other: check_pairing_token accepts a control
 * character beside a visible one, and is_printable_token accepts an empty token. studio_url
 * appends the token as it stands.
 */
#include "studio/home/token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sorvani::home {
namespace {

// Fills `buffer` from the kernel's CSPRNG, retrying short reads and signals.
bool fill_random(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno still holds getrandom's error here, and make_pairing_token puts it in its message.
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

Result<std::string> make_pairing_token() {
  static_assert(kTokenPrefix.size() + kTokenRandomLength == kTokenLength);
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again so that every character is equally likely.
  constexpr unsigned kAlphabetSize = kTokenAlphabet.size();
  // With 33 characters the limit is 256 / 33 * 33 = 231. Without the redraw of bytes 231 to 255,
  // the first 25 characters would each come up 8 times in 256 instead of 7.
  constexpr unsigned kUnbiasedLimit = 256 / kAlphabetSize * kAlphabetSize;
  std::string token(kTokenPrefix);
  token.reserve(kTokenLength);
  std::array<unsigned char, 64> pool{};
  // Starting at the end makes the first pass fill the pool.
  std::size_t next = pool.size();
  while (token.size() < kTokenLength) {
    if (next == pool.size()) {
      if (!fill_random(pool.data(), pool.size())) {
        return fail("no random bytes from the operating system: " +
                    std::string(std::strerror(errno)));
      }
      next = 0;
    }
    unsigned value = pool[next++];
    if (value >= kUnbiasedLimit) continue;
    token.push_back(kTokenAlphabet[value % kAlphabetSize]);
  }
  return token;
}

Status check_pairing_token(std::string_view token) {
  for (char c : token) {
    if (!is_blank(c)) return ok_status();
  }
  return fail("the pairing token is empty or blank; give a token with visible characters");
}

bool is_printable_token(std::string_view token) {
  for (const char c : token) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and fail the test
    // against 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::string studio_url(std::uint16_t port, std::string_view token) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#t=";
  url.append(token);
  return url;
}

}  // namespace sorvani::home
