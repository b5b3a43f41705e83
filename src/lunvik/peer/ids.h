#pragma once
// Endpoint ids and the node key's text forms, and the reading of a master's
// identifier as an invite or the producer gives it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error/error.h"
#include "base/p2p/address.h"
#include "base/p2p/p2p_fwd.h"

namespace sorvani::peer {

// Unpadded RFC 4648 base32 (A-Z, 2-7), upper case.
std::string base32_encode(std::string_view bytes);
// Unpadded base32, letters in either case. None for any other character,
// a length no encoding has, or bits left over that are not zero.
std::optional<std::string> base32_decode(std::string_view text);

// Lowercase hexadecimal, two digits a byte.
std::string hex_text(const p2p::KeyBytes& key);

// A 32-byte key in its text forms: exactly 64 characters are lowercase
// hexadecimal (upper case refused), any other length unpadded base32 of
// exactly 32 bytes (52 characters). None when malformed.
std::optional<p2p::KeyBytes> parse_key_text(std::string_view text);

// An endpoint id as the producer sees it: 52 characters of lowercase base32.
std::string id_text(const p2p::PeerId& id);

// Whether the bytes are an ed25519 public key: a point on the curve.
bool is_valid_public_key(const p2p::PeerId& id);

// A master's identifier read: an address on a tailnet or the loopback
// interface, or the master studio's endpoint id.
using PeerTarget = std::variant<p2p::SocketAddress, p2p::PeerId>;

// The trimmed text as a socket address (accepted on 127.0.0.0/8,
// 100.64.0.0/10, ::1 and fd7a:115c:a1e0::/48) or a valid endpoint id.
// Refusals: "{} is neither a studio id nor an address" and "{} is not a
// tailnet or loopback address; an internet invite names the studio, not an
// IP".
Result<PeerTarget> parse_endpoint_id(std::string_view text);

}  // namespace sorvani::peer
