#include "base/http/token.h"

#include <cstdint>

#include "base/text/text.h"

namespace sorvani::http {
namespace {

constexpr std::string_view kBearer = "Bearer ";

bool is_header_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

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

bool token_matches(std::string_view candidate, std::string_view token) {
  if (token.empty()) return false;
  const std::string_view trimmed = text::trim(candidate);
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
