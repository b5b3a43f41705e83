/*
 * Replaces control characters in UTF-8 text by visible escapes, in one pass over the bytes.
 */
#include "text/controls.h"

namespace ruvo::text {
namespace {

void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  // The code must be below 0x100, or the first digit would index past kHex; 0x1b gives "1" and
  // "b".
  out.push_back(kHex[code >> 4]);
  out.push_back(kHex[code & 0xf]);
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      append_escape(out, byte);
      continue;
    }
    // U+0080..U+009F are the two bytes C2 80..C2 9F in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // C2 9B becomes \x9b: the lead byte is dropped and ++i skips the second.
        append_escape(out, next);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace ruvo::text
