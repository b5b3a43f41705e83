#include "base/http/token.h"

#include <cstdint>

namespace sorvani::http {
namespace {

constexpr std::string_view kBearer = "Bearer ";

bool is_header_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the UTF-8 sequence led by `lead`, 0 for a byte that cannot
// lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::uint32_t code_point(std::string_view seq) {
  const auto lead = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return lead;
  std::uint32_t cp = lead & (0x7F >> seq.size());
  for (std::size_t i = 1; i < seq.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
  }
  return cp;
}

// The length of the white-space character at the start of `text`, 0 if
// there is none.
std::size_t leading_space(std::string_view text) {
  const std::size_t n = sequence_length(static_cast<unsigned char>(text[0]));
  if (n == 0 || n > text.size()) return 0;
  return is_unicode_space(code_point(text.substr(0, n))) ? n : 0;
}

// The length of the white-space character at the end of `text`, 0 if
// there is none.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    const auto lead = static_cast<unsigned char>(text[text.size() - n]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte
    if (sequence_length(lead) != n) return 0;
    return is_unicode_space(code_point(text.substr(text.size() - n))) ? n : 0;
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> bearer_credential(const Headers& headers) {
  const auto value = headers.get("Authorization");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    if (!is_header_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (!value->starts_with(kBearer)) return std::nullopt;
  return value->substr(kBearer.size());
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

bool token_matches(std::string_view candidate, std::string_view token) {
  if (token.empty()) return false;
  const std::string_view trimmed = trim_unicode_space(candidate);
  if (trimmed.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(trimmed[i] ^ token[i]);
  }
  // Read through a volatile so the loop is not cut short by the optimiser.
  volatile unsigned char result = diff;
  return result == 0;
}

bool bearer_matches(const Headers& headers, std::string_view token) {
  const auto credential = bearer_credential(headers);
  return credential && token_matches(*credential, token);
}

bool bearer_or_query_matches(const Headers& headers,
                             std::optional<std::string_view> query_token,
                             std::string_view token) {
  auto candidate = bearer_credential(headers);
  if (!candidate) candidate = query_token;
  return candidate && token_matches(*candidate, token);
}

}  // namespace sorvani::http
