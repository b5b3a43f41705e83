#pragma once
// The pairing token that admits the browser to the studio's API, and the
// address at which the browser opens the studio already paired.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::home {

// Every token: this prefix, then kTokenRandomLength characters drawn
// uniformly from kTokenAlphabet (no "l", "0" or "1" to misread).
inline constexpr std::string_view kTokenPrefix = "sv_";
inline constexpr std::string_view kTokenAlphabet = "abcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kTokenRandomLength = 24;
inline constexpr std::size_t kTokenLength = 27;

// A fresh token from the system's random source (getrandom). Fails only when
// the system gives no random bytes.
Result<std::string> make_pairing_token();

// Refuses a token that is empty or only white space (such a token would let
// any request carrying an empty Bearer value in).
Status check_pairing_token(std::string_view token);

// False when the token holds a control character (below U+0020, or DEL),
// which could break the header or the address it is put into.
bool is_printable_token(std::string_view token);

// "http://127.0.0.1:<port>/#t=<token>".
std::string studio_url(std::uint16_t port, std::string_view token);

}  // namespace sorvani::home
