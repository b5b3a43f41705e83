/*
 * Checks, repairs, counts, trims and slugs UTF-8 text, and holds a few small formatting and
 * conversion helpers. The UTF-8 loops here step through decode_at, so validation, repair and
 * counting agree on where a character or an ill-formed piece ends. Texts that are wholly ASCII
 * take shortcuts past that decoder or past ICU, which supplies lower-casing, white space outside
 * ASCII and the UTF-16 conversion. There is no shared state, and the trim functions return views
 * into their argument.
 */
#include "base/text/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>

namespace sorvani::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// `valid` is what tells a U+FFFD really present in the text from one standing for bad bytes, as
// both carry the same code point.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes consumed; always at least 1
  bool valid = false;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes the sequence at `at`. An ill-formed sequence consumes its maximal
// well-formed prefix (at least one byte), so that each such subpart becomes
// exactly one replacement character.
Decoded decode_at(std::string_view bytes, std::size_t at) {
  // `at` must be inside `bytes`; there is no check here, and the loops below test it before each
  // call.
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  // Only the second byte ever has a narrower range. After E0 or F0 a low second byte would spell a
  // value that fits a shorter form, so the lower bound rises.
  unsigned char second_low = 0x80, second_high = 0xBF;
  char32_t value = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 1;
    value = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (in_range(lead, 0xF0, 0xF4)) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte, C0 and C1 (which could only begin overlong forms) and F5 upwards.
    return {kReplacement, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (at + length >= bytes.size()) return {kReplacement, length, false};
    const auto next = static_cast<unsigned char>(bytes[at + length]);
    const unsigned char low = i == 0 ? second_low : 0x80;
    const unsigned char high = i == 0 ? second_high : 0xBF;
    // The offending byte is not consumed, as it may start a character of its own. E2 82 41 gives
    // one bad piece of two bytes and then "A"; E0 80 gives two bad pieces of one byte.
    if (!in_range(next, low, high)) return {kReplacement, length, false};
    // Each continuation byte adds six bits. For E2 82 AC the value goes 2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3F);
    ++length;
  }
  return {value, length, true};
}

// Writes one to four bytes by the size of `cp`: U+00E4 becomes C3 A4. Nothing is checked, so the
// caller must not pass a surrogate or a value above U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
         (cp >= '0' && cp <= '9');
}

// The letters outside ASCII that a slug keeps, as their ASCII stand-ins.
char slug_letter(char32_t cp) {
  switch (cp) {
    case U'ä': return 'a';
    case U'ö': return 'o';
    case U'ü': return 'u';
    case U'ß': return 's';
    default: return 0;
  }
}

}  // namespace

char32_t next_code_point(std::string_view utf8, std::size_t& at) {
  const Decoded d = decode_at(utf8, at);
  at += d.length;
  return d.valid ? d.code_point : kReplacement;
}

void append_code_point(std::string& out, char32_t code_point) { append_utf8(out, code_point); }

std::size_t code_point_count(std::string_view utf8) {
  if (is_ascii(utf8)) return utf8.size();
  std::size_t count = 0;
  // The loop ends because decode_at consumes at least one byte, even of ill-formed input.
  for (std::size_t at = 0; at < utf8.size(); ++count) at += decode_at(utf8, at).length;
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return true;
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_at(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_at(bytes, at);
    if (d.valid) {
      out.append(bytes.substr(at, d.length));
    } else {
      // The replacement takes three bytes, so the result can outgrow the reserved size and offsets
      // after it may shift.
      append_utf8(out, kReplacement);
    }
    at += d.length;
  }
  return out;
}

std::string ascii_lower(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  // Under the root locale ASCII maps to ASCII, so most names skip ICU.
  if (is_ascii(utf8)) return ascii_lower(utf8);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // example, would turn "I" into a dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t code_point) {
  // ASCII, by far the common case, without a call into ICU.
  if (code_point < 0x80) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Decoded d = decode_at(utf8, at);
    // An ill-formed byte counts as text, so trimming stops there and never drops it.
    if (!d.valid || !is_white_space(d.code_point)) break;
    at += d.length;
  }
  return utf8.substr(at);
}

std::string_view trim_end(std::string_view utf8) {
  // Decoding runs forwards only, so remember where the last character that
  // is not white space ended.
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded d = decode_at(utf8, at);
    at += d.length;
    // For "a b  " `end` goes to 1, then 3, and stays there, so the inner space is kept. If all is
    // white space it stays 0 and the result is empty.
    if (!d.valid || !is_white_space(d.code_point)) end = at;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

// Each run of characters that are not kept becomes one dash, and none is written at the start.
// "Kick  Drum!" grows to "kick-drum-", and the last loop takes off the closing dash.
std::string slugify(std::string_view name) {
  const std::string lower = to_lower(name);
  std::string slug;
  bool last_was_dash = false;
  for (std::size_t at = 0; at < lower.size();) {
    const Decoded d = decode_at(lower, at);
    at += d.length;
    if (d.valid && is_ascii_alnum(d.code_point)) {
      slug += static_cast<char>(d.code_point);
      last_was_dash = false;
    } else if (const char stand_in = d.valid ? slug_letter(d.code_point) : 0) {
      slug += stand_in;
      last_was_dash = false;
    } else if (!slug.empty() && !last_was_dash) {
      slug += '-';
      last_was_dash = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string("track") : slug;
}

std::string noun_for(double n, std::string_view one, std::string_view many) {
  // Minus one is singular too, while 0 and 1.5 take the plural.
  if (n == 1.0 || n == -1.0) return std::string(one);
  return many.empty() ? std::string(one) + "s" : std::string(many);
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  // The conversion to double may round large counts, but it cannot turn another count into 1.
  return std::to_string(n) + " " + noun_for(static_cast<double>(n), one, many);
}

std::string hex_digits(std::span<const unsigned char> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xf];
  }
  return hex;
}

bool text_in_list(std::string_view text, std::span<const std::string> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return item == text; });
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  // One UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps the output length
  // within ICU's int32_t.
  if (units.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::nullopt;
  const auto count = static_cast<int32_t>(units.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // A first run without a buffer only measures. It reports overflow for non-empty text, which is
  // expected here; other failures, such as a lone surrogate, end the conversion.
  u_strToUTF8(nullptr, 0, &length, units.data(), count, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  // ICU functions return at once when handed a failed status, so the overflow must be cleared
  // before the second run.
  status = U_ZERO_ERROR;
  // The buffer has no room for a closing zero; ICU reports that as a warning, which U_FAILURE does
  // not count.
  u_strToUTF8(out.data(), length, &length, units.data(), count, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace sorvani::text
