#include "lunvik/peer/ids.h"

#include <sodium.h>

#include "base/text/text.h"

namespace sorvani::peer {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool on_loopback_or_tailnet(const p2p::SocketAddress& a) {
  const auto& b = a.bytes;
  if (!a.v6) return b[0] == 127 || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
  static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1};
  if (b == kLoopback) return true;
  return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 &&
         b[5] == 0xe0;
}

}  // namespace

std::string base32_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  // Lengths that end inside a byte's first bits belong to no encoding.
  std::size_t tail = text.size() % 8;
  if (tail == 1 || tail == 3 || tail == 6) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = base32_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // The bits that fill the last character must be zero, so that each byte
  // string has one text.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hex_text(const p2p::KeyBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : key) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<p2p::KeyBytes> parse_key_text(std::string_view text) {
  p2p::KeyBytes key{};
  if (text.size() == 64) {
    for (std::size_t i = 0; i < 32; ++i) {
      int hi = hex_value(text[2 * i]);
      int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
  }
  auto decoded = base32_decode(text);
  if (!decoded || decoded->size() != key.size()) return std::nullopt;
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

std::string id_text(const p2p::PeerId& id) {
  std::string text = base32_encode(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_valid_public_key(const p2p::PeerId& id) {
  return crypto_core_ed25519_is_valid_point(id.data()) == 1;
}

Result<PeerTarget> parse_endpoint_id(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (auto address = p2p::parse_socket_address(trimmed)) {
    if (on_loopback_or_tailnet(*address)) return PeerTarget(*address);
    return fail(ErrorKind::bad_request,
                address->text() +
                    " is not a tailnet or loopback address; an internet invite names the studio, "
                    "not an IP");
  }
  auto key = parse_key_text(trimmed);
  if (key && is_valid_public_key(*key)) return PeerTarget(*key);
  return fail(ErrorKind::bad_request,
              std::string(trimmed) + " is neither a studio id nor an address");
}

}  // namespace sorvani::peer
