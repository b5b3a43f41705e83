// The text reader: one pass over the bytes with the positions, depth budget
// and syntax errors that every record reader reports.
#include "base/json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>

namespace sorvani::json {
namespace {

// Takes an int so that the results of peek() can be passed straight in; its -1 for the end of the
// text is no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Where the plain part of a string body starting at `from` ends: at the
// closing quote, a backslash, a control byte or the end of the text.
std::size_t plain_run_end(std::string_view bytes, std::size_t from) {
  while (from < bytes.size()) {
    // The byte must be unsigned here: as a signed char, a byte of 0x80 or more would be negative
    // and count as a control byte. Such bytes belong to the plain run, and parse_string_body
    // checks their UTF-8 afterwards.
    unsigned char c = static_cast<unsigned char>(bytes[from]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++from;
  }
  return from;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spreads the code point over one to four bytes, six bits in each continuation byte: U+00E9 gives
// 0xC3 0xA9. Surrogates are not checked for here; parse_escape has refused or combined them before
// calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The decimal exponent of the first significant digit of a number text
// without its sign (1 for 12.5, -2 for 0.05e0); very low for zero.
std::int64_t decimal_magnitude(const char* p, const char* end) {
  // number_from_text needs this when the standard conversion reports a value out of range without
  // saying in which direction. The sign of the result tells too large from too small.
  const char* mantissa_end = p;
  while (mantissa_end < end && *mantissa_end != 'e' && *mantissa_end != 'E') ++mantissa_end;
  std::int64_t integer_digits = 0;
  for (const char* q = p; q < mantissa_end && *q != '.'; ++q) ++integer_digits;
  // Half of the lowest value, so that adding the exponent at the end cannot overflow when no
  // significant digit was found.
  std::int64_t magnitude = INT64_MIN / 2;
  std::int64_t index = 0;
  bool fraction = false;
  for (const char* q = p; q < mantissa_end; ++q) {
    if (*q == '.') {
      fraction = true;
      // Counting starts again after the point, so `index` becomes the number of zeros between the
      // point and the current digit.
      index = 0;
      continue;
    }
    if (*q != '0') {
      // In "12.5" the 1 is at index 0 of two integer digits, giving 2 - 0 - 1 = 1. In "0.05" the 5
      // comes after one fraction zero, giving -(1 + 1) = -2.
      magnitude = fraction ? -(index + 1) : integer_digits - index - 1;
      break;
    }
    ++index;
  }
  std::int64_t exponent = 0;
  if (mantissa_end < end) {
    const char* q = mantissa_end + 1;
    bool minus = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    for (; q < end; ++q) {
      // Capped at 2^40, so that a long run of exponent digits cannot overflow the next
      // multiplication by 10.
      exponent = std::min<std::int64_t>(exponent * 10 + (*q - '0'), std::int64_t{1} << 40);
    }
    if (minus) exponent = -exponent;
  }
  return magnitude + exponent;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms. In the same way
    // 0xF4 is the last lead byte below, as higher ones would lie past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes; this stops a text that ends in the middle of one before
    // the loop reads past the end.
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // The lead byte alone cannot rule out these cases: E0 80 80 decodes to 0, an overlong form, ED
    // A0 80 to the surrogate U+D800, and F4 90 80 80 to 0x110000.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// Sorts syntax codes into the Eof category, so that a caller can tell a text that was cut short
// from one that is malformed.
bool is_eof_code(SyntaxCode code) {
  return code == SyntaxCode::EofList || code == SyntaxCode::EofObject ||
         code == SyntaxCode::EofString || code == SyntaxCode::EofValue;
}

}  // namespace

std::string_view syntax_message(SyntaxCode code) {
  switch (code) {
    case SyntaxCode::EofList: return "EOF while parsing a list";
    case SyntaxCode::EofObject: return "EOF while parsing an object";
    case SyntaxCode::EofString: return "EOF while parsing a string";
    case SyntaxCode::EofValue: return "EOF while parsing a value";
    case SyntaxCode::ExpectedColon: return "expected `:`";
    case SyntaxCode::ExpectedListEnd: return "expected `,` or `]`";
    case SyntaxCode::ExpectedObjectEnd: return "expected `,` or `}`";
    case SyntaxCode::ExpectedIdent: return "expected ident";
    case SyntaxCode::ExpectedValue: return "expected value";
    case SyntaxCode::ExpectedQuote: return "expected `\"`";
    case SyntaxCode::InvalidEscape: return "invalid escape";
    case SyntaxCode::InvalidNumber: return "invalid number";
    case SyntaxCode::NumberOutOfRange: return "number out of range";
    case SyntaxCode::InvalidCodePoint: return "invalid unicode code point";
    case SyntaxCode::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case SyntaxCode::KeyMustBeString: return "key must be a string";
    case SyntaxCode::LoneSurrogate: return "lone leading surrogate in hex escape";
    case SyntaxCode::TrailingComma: return "trailing comma";
    case SyntaxCode::TrailingCharacters: return "trailing characters";
    case SyntaxCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case SyntaxCode::RecursionLimit: return "recursion limit exceeded";
  }
  return "";
}

// An error that already has a position keeps it. Otherwise it gets the reader's current index, so
// this has to run before the reader moves further on.
ReadError json_error_fix_position(ReadError error, const TextReader& reader) {
  if (error.line != 0) return error;
  auto [line, column] = reader.position_of(reader.index());
  error.line = line;
  error.column = column;
  return error;
}

// ---------------------------------------------------------------- positions

std::pair<std::size_t, std::size_t> TextReader::position_of(std::size_t index) const {
  std::string_view before = bytes_.substr(0, index);
  std::size_t last_feed = before.rfind('\n');
  std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += bytes_[i] == '\n';
  return {line, index - line_start};
}

// Skips blanks and stays on the next byte without taking it, so calling it twice gives the same
// answer. The byte is widened as unsigned, as 0xFF would otherwise look like the -1 that marks the
// end.
int TextReader::peek() {
  while (index_ < bytes_.size()) {
    char c = bytes_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      return static_cast<unsigned char>(c);
    }
    ++index_;
  }
  return -1;
}

bool TextReader::fail_at(std::size_t index, SyntaxCode code) {
  ReadError error;
  error.message = std::string(syntax_message(code));
  auto [line, column] = position_of(index);
  error.line = line;
  error.column = column;
  error.category = is_eof_code(code) ? ErrorCategory::Eof : ErrorCategory::Syntax;
  return set_error(std::move(error));
}

// For a byte that was looked at but not taken: the added 1 makes the column count that byte, and
// at the end of the text it is held at the text's length.
bool TextReader::fail_at_peek(SyntaxCode code) {
  return fail_at(std::min(bytes_.size(), index_ + 1), code);
}

// For a byte that has been taken already: index_ then stands just after it, which gives the same
// column that fail_at_peek gives before taking it.
bool TextReader::fail_here(SyntaxCode code) { return fail_at(index_, code); }

bool TextReader::fail_here(ReadError error) {
  fail(std::move(error));
  return fix_position();
}

// Adds a position to an error made without one and leaves positioned errors alone. It returns
// false, so a reader can write `check(...) || fix_position()` and still hand on the failure.
bool TextReader::fix_position() {
  if (failed() && error().line == 0) error() = json_error_fix_position(error(), *this);
  return false;
}

// Must be paired with leave() once it succeeds. With depth_ at 2 one more container fits; the next
// brings the budget to 0 and is refused, which bounds the recursion of parse_content.
bool TextReader::enter() {
  if (--depth_ == 0) return fail_at_peek(SyntaxCode::RecursionLimit);
  return true;
}

// Reads the scalar it refuses, so that the message can quote it. A malformed scalar therefore ends
// in its own syntax error instead of the type error. Arrays and objects are named without being
// read.
bool TextReader::invalid_type_at_peek(std::string_view expected) {
  int c = peek();
  std::string found;
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
    if (!parse_ident(rest)) return false;
    found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (c == '-' || is_digit(c)) {
    Number number;
    if (!parse_number(number)) return false;
    // The number goes through a Content so that found_text words it just as it does for a buffered
    // value.
    Content content;
    content.kind = number.kind;
    if (number.kind == Value::Kind::Unsigned) content.number.unsigned_ = number.unsigned_;
    if (number.kind == Value::Kind::Negative) content.number.negative = number.negative;
    if (number.kind == Value::Kind::Float) content.number.real = number.real;
    found = found_text(content);
  } else if (c == '"') {
    std::string text;
    if (!parse_string(text)) return false;
    found = found_string(text);
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else {
    return fail_at_peek(SyntaxCode::ExpectedValue);
  }
  // The position is the reader's index at this point: after a scalar that was read, or still at
  // the opening bracket of a container.
  return fail_here(json_invalid_type(found, expected));
}

// ------------------------------------------------------------------ scalars

bool TextReader::parse_ident(std::string_view rest) {
  // The caller has taken the first letter and passes the remaining ones. "nul" at the end of the
  // text is an EOF error, "nulx" an expected ident that counts the x in its column.
  for (char expected : rest) {
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofValue);
    char c = bytes_[index_++];
    if (c != expected) return fail_here(SyntaxCode::ExpectedIdent);
  }
  return true;
}

bool TextReader::parse_string(std::string& out) {
  // The caller must have seen the quote with peek(); it is not checked again here.
  eat();  // the opening quote
  return parse_string_body(out);
}

bool TextReader::parse_string_body(std::string& out) {
  out.clear();
  // Marks the first source byte not yet copied. Plain stretches are appended in one piece, and
  // just the escapes are handled one by one.
  std::size_t run = index_;
  while (true) {
    index_ = plain_run_end(bytes_, index_);
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofString);
    char c = bytes_[index_];
    out.append(bytes_.data() + run, index_ - run);
    if (c == '"') {
      ++index_;
      // One check over the finished string is enough: escapes append well-formed UTF-8, so a
      // failure comes from raw bytes. The error stands after the closing quote, not at the bad
      // byte.
      if (!valid_utf8(out)) return fail_here(SyntaxCode::InvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      ++index_;
      if (!parse_escape(out)) return false;
      // Starts the next run after the escape; otherwise the characters of the escape itself would
      // be copied too.
      run = index_;
      continue;
    }
    // Takes the control byte first, so that the column counts it.
    ++index_;
    return fail_here(SyntaxCode::ControlCharacter);
  }
}

bool TextReader::decode_hex(std::uint16_t& out) {
  // With fewer than four bytes left the text counts as ended inside the string, even if one of
  // those bytes is no hex digit.
  if (bytes_.size() - index_ < 4) {
    index_ = bytes_.size();
    return fail_here(SyntaxCode::EofString);
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int digit = hex_value(static_cast<unsigned char>(bytes_[index_ + k]));
    // A bad digit is noted but the loop goes on; all four bytes are taken before the error, so its
    // position is after the group.
    valid &= digit >= 0;
    value = (value << 4) | (digit & 0xF);
  }
  index_ += 4;
  if (!valid) return fail_here(SyntaxCode::InvalidEscape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Expects index_ just after the backslash and appends the decoded character to `out`.
bool TextReader::parse_escape(std::string& out) {
  if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofString);
  char c = bytes_[index_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail_here(SyntaxCode::InvalidEscape);
  }
  std::uint16_t first;
  if (!decode_hex(first)) return false;
  // A trailing surrogate cannot come first. It is refused before the next test, which would
  // otherwise take it for an ordinary code point.
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(SyntaxCode::LoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by "\u" and a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofString);
    if (bytes_[index_++] != expected) {
      return fail_here(SyntaxCode::UnexpectedEndOfHexEscape);
    }
  }
  std::uint16_t second;
  if (!decode_hex(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(SyntaxCode::LoneSurrogate);
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                              static_cast<std::uint32_t>(second - 0xDC00)));
  return true;
}

// A skipped string is checked for its escapes only: what it holds is never
// used, so neither its UTF-8 nor its surrogates are judged.
bool TextReader::skip_string_body() {
  while (true) {
    index_ = plain_run_end(bytes_, index_);
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofString);
    char c = bytes_[index_];
    if (c == '"') {
      ++index_;
      return true;
    }
    // plain_run_end stops at a quote, a backslash or a control byte, and the first two are ruled
    // out by now.
    if (c != '\\') return fail_here(SyntaxCode::ControlCharacter);
    ++index_;
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofString);
    char e = bytes_[index_++];
    if (e == 'u') {
      std::uint16_t ignored;
      if (!decode_hex(ignored)) return false;
    } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
      // strchr also finds the terminator of its list, so a NUL byte after the backslash has a test
      // of its own to be refused.
      return fail_here(SyntaxCode::InvalidEscape);
    }
  }
}

// Numbers: the grammar is checked byte by byte (so the errors stand where
// the malformed byte is); the value comes from the standard conversion,
// correctly rounded.
bool TextReader::parse_number(Number& out) { return scan_number(&out); }

// Must be called with index_ on a minus sign or a digit, as the first byte is read without a
// bounds check. A null `out` asks for the grammar check alone and skips the conversion.
bool TextReader::scan_number(Number* out) {
  std::size_t start = index_;
  bool negative = false;
  if (bytes_[index_] == '-') {
    negative = true;
    ++index_;
  }
  // Unlike peek(), this skips no blanks, as a number cannot contain them. The end of the text
  // gives 0, which is neither a digit, a point nor a sign.
  auto peek_byte = [&]() -> int {
    return index_ < bytes_.size() ? static_cast<unsigned char>(bytes_[index_]) : 0;
  };
  if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofValue);
  char first = bytes_[index_++];
  if (first == '0') {
    // A leading zero must stand alone before the point or exponent, so "0.5" passes and "01" is
    // refused at the 1.
    if (is_digit(peek_byte())) return fail_at_peek(SyntaxCode::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_byte())) ++index_;
  } else {
    return fail_here(SyntaxCode::InvalidNumber);
  }
  bool is_float = false;
  bool zero_exponent_overflow = false;
  if (peek_byte() == '.') {
    is_float = true;
    ++index_;
    std::size_t digits = index_;
    while (is_digit(peek_byte())) ++index_;
    // A point needs at least one digit after it: "1." at the end of the text is an EOF error,
    // "1.x" an invalid number.
    if (index_ == digits) {
      return fail_at_peek(index_ < bytes_.size() ? SyntaxCode::InvalidNumber
                                                 : SyntaxCode::EofValue);
    }
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    is_float = true;
    ++index_;
    bool positive_exponent = true;
    if (peek_byte() == '+' || peek_byte() == '-') {
      positive_exponent = bytes_[index_] == '+';
      ++index_;
    }
    if (index_ >= bytes_.size()) return fail_here(SyntaxCode::EofValue);
    if (!is_digit(static_cast<unsigned char>(bytes_[index_++]))) {
      return fail_here(SyntaxCode::InvalidNumber);
    }
    // This value does not enter the result; it serves to notice an exponent beyond 32 bits. The
    // check after each digit keeps the int64 itself from overflowing.
    std::int64_t exponent = bytes_[index_ - 1] - '0';
    while (is_digit(peek_byte())) {
      exponent = exponent * 10 + (bytes_[index_++] - '0');
      if (exponent > 2147483647) {
        // An exponent beyond 32 bits: huge numbers are out of range, tiny
        // ones (and zero) are zero.
        bool zero_mantissa = true;
        // Looks for a digit other than 0 before the exponent. "1e99999999999" is out of range,
        // while "0.0e99999999999" and "1e-99999999999" go on as zero.
        for (std::size_t i = start; i < index_; ++i) {
          char d = bytes_[i];
          if (d == 'e' || d == 'E') break;
          if (d >= '1' && d <= '9') zero_mantissa = false;
        }
        if (!zero_mantissa && positive_exponent) {
          return fail_here(SyntaxCode::NumberOutOfRange);
        }
        while (is_digit(peek_byte())) ++index_;
        zero_exponent_overflow = true;
        break;
      }
    }
  }
  if (out == nullptr) return true;
  if (zero_exponent_overflow) {
    out->kind = Value::Kind::Float;
    // The sign of the text is kept on the zero.
    out->real = negative ? -0.0 : 0.0;
    return true;
  }
  return number_from_text(start, negative, is_float, out);
}

bool TextReader::number_from_text(std::size_t start, bool negative,
                                  bool is_float, Number* out) {
  const char* begin = bytes_.data() + start;
  const char* end = bytes_.data() + index_;
  // Integers are tried in 64 bits first, which keeps their digits exact. One that does not fit,
  // such as 18446744073709551616, falls through and is read as a double.
  if (!is_float) {
    std::uint64_t magnitude = 0;
    auto result = std::from_chars(begin + (negative ? 1 : 0), end, magnitude);
    if (result.ec == std::errc()) {
      if (!negative) {
        out->kind = Value::Kind::Unsigned;
        out->unsigned_ = magnitude;
      } else if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
        // -0 and integers below the signed range read as floats.
        out->kind = Value::Kind::Float;
        out->real = -static_cast<double>(magnitude);
      } else {
        // The magnitude lies between 1 and 2^63 here. Negating it as unsigned is defined for 2^63
        // as well, which becomes the lowest int64.
        out->kind = Value::Kind::Negative;
        out->negative = static_cast<std::int64_t>(0 - magnitude);
      }
      return true;
    }
  }
  double value = 0;
  auto result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // 1e400 has magnitude 400 and is an error; 1e-400 has magnitude -400 and becomes zero below.
    if (decimal_magnitude(begin + (negative ? 1 : 0), end) >= 0) {
      return fail_here(SyntaxCode::NumberOutOfRange);
    }
    value = negative ? -0.0 : 0.0;  // too small: zero
  }
  out->kind = Value::Kind::Float;
  out->real = value;
  return true;
}

// --------------------------------------------------------------- containers

int TextReader::next_element(bool& first) {
  // Gives 1 when an element follows, 0 at the closing bracket and -1 after recording an error. The
  // bracket is not taken; end_array does that. `first` must start out true for each array.
  int c = peek();
  if (c == ']') return 0;
  // A comma before the first element is not taken here. In "[,1]" it is left for the element's
  // reader, which meets it where a value should begin.
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c >= 0) {
    if (!first) return fail_at_peek(SyntaxCode::ExpectedListEnd), -1;
    first = false;
  } else {
    return fail_at_peek(SyntaxCode::EofList), -1;
  }
  // Reached with ']' only after a comma was taken, since a bracket without one has returned above.
  if (c == ']') return fail_at_peek(SyntaxCode::TrailingComma), -1;
  if (c < 0) return fail_at_peek(SyntaxCode::EofValue), -1;
  return 1;
}

// Works like next_element but also reads the key into `key`. On 1 the colon is still unread and
// has to be taken with colon(); on 0 the closing brace is left for end_object.
int TextReader::next_key(bool& first, std::string& key) {
  // Errors before the key is known belong to no member: "?" in a path.
  auto fail_key = [&](SyntaxCode code) {
    // The segment has to be on the path while the error is recorded, because set_error takes the
    // path at that moment. The pop then restores the caller's path.
    push_unknown();
    fail_at_peek(code);
    pop();
    return -1;
  };
  int c = peek();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek();
  } else if (c >= 0) {
    if (!first) return fail_key(SyntaxCode::ExpectedObjectEnd);
    first = false;
  } else {
    return fail_key(SyntaxCode::EofObject);
  }
  if (c == '"') {
    // The key is not known until its string is read, so an error inside it, such as a bad escape,
    // is also filed under the unknown segment.
    push_unknown();
    bool ok = parse_string(key);
    pop();
    return ok ? 1 : -1;
  }
  if (c == '}') return fail_key(SyntaxCode::TrailingComma);
  if (c < 0) return fail_key(SyntaxCode::EofValue);
  return fail_key(SyntaxCode::KeyMustBeString);
}

bool TextReader::colon() {
  int c = peek();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_at_peek(c < 0 ? SyntaxCode::EofObject : SyntaxCode::ExpectedColon);
}

// `ok` says whether the elements were read without error. It is called after a failure too: taking
// the bracket moves the index, and fix_position may then use that place for an error without a
// position.
bool TextReader::end_array(bool ok) {
  int c = peek();
  if (c == ']') {
    eat();
    return ok;
  }
  // A comma is still there when the element reader stopped early, as one for a fixed number of
  // elements may. "1, ]" is then a trailing comma, and "1, 2" trailing characters.
  if (c == ',') {
    eat();
    int next = peek();
    // The first error has been recorded, so no new one is made; the steps above still moved the
    // index on.
    if (!ok) return false;
    return fail_at_peek(next == ']' ? SyntaxCode::TrailingComma
                                    : SyntaxCode::TrailingCharacters);
  }
  if (!ok) return false;
  return fail_at_peek(c < 0 ? SyntaxCode::EofList : SyntaxCode::TrailingCharacters);
}

// The counterpart of end_array, except that a comma stays unread and is reported as trailing
// whatever follows it.
bool TextReader::end_object(bool ok) {
  int c = peek();
  if (c == '}') {
    eat();
    return ok;
  }
  if (!ok) return false;
  if (c == ',') return fail_at_peek(SyntaxCode::TrailingComma);
  return fail_at_peek(c < 0 ? SyntaxCode::EofObject : SyntaxCode::TrailingCharacters);
}

// Just blanks may follow the outermost value. Without this call "1 2" would pass as 1.
bool TextReader::finish() {
  if (peek() < 0) return true;
  return fail_at_peek(SyntaxCode::TrailingCharacters);
}

// ------------------------------------------------------------ whole values

bool TextReader::skip_value() {
  // Checks the grammar of a value without building it. Open containers are kept in a string
  // instead of on the call stack, so depth costs one byte of heap text per level and no recursion.
  auto peek_byte = [&]() -> int {
    return index_ < bytes_.size() ? static_cast<unsigned char>(bytes_[index_]) : 0;
  };
  auto next_byte = [&]() -> int {
    return index_ < bytes_.size() ? static_cast<unsigned char>(bytes_[index_++]) : 0;
  };
  auto skip_exponent = [&]() -> bool {
    ++index_;
    if (peek_byte() == '+' || peek_byte() == '-') ++index_;
    if (!is_digit(next_byte())) return fail_here(SyntaxCode::InvalidNumber);
    while (is_digit(peek_byte())) ++index_;
    return true;
  };
  // The minus sign, if there was one, has been taken by the caller, so this starts at the first
  // digit.
  auto skip_number = [&]() -> bool {
    int c = next_byte();
    if (c == '0') {
      if (is_digit(peek_byte())) return fail_at_peek(SyntaxCode::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_byte())) ++index_;
    } else {
      return fail_here(SyntaxCode::InvalidNumber);
    }
    if (peek_byte() == '.') {
      ++index_;
      if (!is_digit(peek_byte())) return fail_at_peek(SyntaxCode::InvalidNumber);
      while (is_digit(peek_byte())) ++index_;
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') return skip_exponent();
    return true;
  };

  // The open containers, innermost last; no depth limit applies here.
  std::string open;
  // The innermost open container, '[' or '{', or 0 at the top level. The ones around it are in
  // `open`.
  int enclosing = 0;
  while (true) {
    int c = peek();
    int frame = 0;
    switch (c) {
      case -1: return fail_at_peek(SyntaxCode::EofValue);
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '-': eat(); if (!skip_number()) return false; break;
      case '"': eat(); if (!skip_string_body()) return false; break;
      case '[':
      case '{':
        // The current container moves to the stack and the new one takes its place through
        // `frame`.
        if (enclosing) open.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_at_peek(SyntaxCode::ExpectedValue);
    }
    bool accept_comma;
    if (frame) {
      // A container that was just opened may close at once or start its first value, but a comma
      // may not come yet.
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!open.empty()) {
      accept_comma = true;
      frame = open.back();
      open.pop_back();
    } else {
      // The value was a lone scalar with no container around it, so the skipping is done.
      return true;
    }
    // Closes as many containers as end here. For "[[1],2]", after the 1 the first ']' closes the
    // inner array, the comma then belongs to the outer one, and the loop ends to read the 2.
    while (true) {
      int next = peek();
      if (next == ',' && accept_comma) {
        // What follows the comma is not checked here, so "[1,]" fails on the next round as an
        // expected value and not as a trailing comma.
        eat();
        break;
      }
      bool closes = (next == ']' && frame == '[') || (next == '}' && frame == '{');
      if (!closes) {
        if (next < 0) {
          return fail_at_peek(frame == '[' ? SyntaxCode::EofList : SyntaxCode::EofObject);
        }
        if (accept_comma) {
          return fail_at_peek(frame == '[' ? SyntaxCode::ExpectedListEnd
                                           : SyntaxCode::ExpectedObjectEnd);
        }
        break;
      }
      eat();
      // The outermost container has closed. Whatever follows it is left unread for the caller.
      if (open.empty()) return true;
      frame = open.back();
      open.pop_back();
      // The container that just closed was itself a value of its parent, so the parent may go on
      // with a comma.
      accept_comma = true;
    }
    // In an object a key and its colon must come before each value. They are skipped here, so the
    // top of the outer loop sees nothing but values.
    if (frame == '{') {
      int next = peek();
      if (next < 0) return fail_at_peek(SyntaxCode::EofValue);
      if (next != '"') return fail_at_peek(SyntaxCode::KeyMustBeString);
      eat();
      if (!skip_string_body()) return false;
      next = peek();
      if (next != ':') {
        return fail_at_peek(next < 0 ? SyntaxCode::EofObject : SyntaxCode::ExpectedColon);
      }
      eat();
    }
    enclosing = frame;
  }
}

bool TextReader::parse_content(Content& out) { return parse_content(out, false); }

// Reads a value of any kind into a tree that keeps members in text order and, unless refused,
// repeated keys as well. `out` should be fresh: items and members are appended to what it holds.
// After a failure it may hold a part of the value.
bool TextReader::parse_content(Content& out, bool refuse_repeats) {
  int c = peek();
  switch (c) {
    case -1: return fail_at_peek(SyntaxCode::EofValue);
    case 'n': eat(); out.kind = Content::Kind::Null; return parse_ident("ull");
    case 't':
      eat();
      out.kind = Content::Kind::Bool;
      out.number.boolean = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out.kind = Content::Kind::Bool;
      out.number.boolean = false;
      return parse_ident("alse");
    case '"': out.kind = Content::Kind::String; return parse_string(out.string);
    case '[': {
      // The depth is checked before the bracket is taken, so the error of fail_at_peek points at
      // the bracket that was one too many.
      if (!enter()) return false;
      eat();
      out.kind = Content::Kind::Array;
      bool first = true, ok = true;
      while (true) {
        int more = next_element(first);
        if (more <= 0) {
          ok = more == 0;
          break;
        }
        // The size before the append is the index of the new element. The segment stays on the
        // path until its value is read, so errors deeper down carry it.
        push_index(out.items.size());
        out.items.emplace_back();
        ok = parse_content(out.items.back(), refuse_repeats);
        pop();
        if (!ok) break;
      }
      leave();
      // On failure this adds a position to an error that still lacks one; syntax errors brought
      // theirs along and keep it.
      return end_array(ok) || fix_position();
    }
    case '{': {
      if (!enter()) return false;
      eat();
      out.kind = Content::Kind::Object;
      bool first = true, ok = true;
      std::string key;
      std::set<std::string, std::less<>> keys;  // only when repeats are refused
      while (true) {
        int more = next_key(first, key);
        if (more <= 0) {
          ok = more == 0;
          break;
        }
        // Tested before the key goes on the path, so the error is filed under the object and not
        // under the repeated member. Its position is just after the second key.
        if (refuse_repeats && !keys.insert(key).second) {
          ok = fail_here(json_duplicate_field(key));
          break;
        }
        push_key(key);
        out.members.emplace_back(key, Content());
        // The colon is read with the key already on the path, so a missing colon is reported under
        // that member.
        ok = colon() && parse_content(out.members.back().second, refuse_repeats);
        pop();
        if (!ok) break;
      }
      leave();
      return end_object(ok) || fix_position();
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number number;
        if (!parse_number(number)) return false;
        out.kind = number.kind;
        // `kind` tells which of the number fields holds the value, so just that one is copied.
        if (number.kind == Value::Kind::Unsigned) out.number.unsigned_ = number.unsigned_;
        if (number.kind == Value::Kind::Negative) out.number.negative = number.negative;
        if (number.kind == Value::Kind::Float) out.number.real = number.real;
        return true;
      }
      return fail_at_peek(SyntaxCode::ExpectedValue);
  }
}

// Builds the Content tree first and converts it afterwards, so `out` is not touched when the text
// is malformed. Of repeated keys the last one counts.
bool TextReader::parse_value(Value& out) {
  Content content;
  if (!parse_content(content)) return false;
  out = value_from_content(std::move(content));
  return true;
}

// Differs from parse_value in two ways: a repeated key is an error, and the objects remember the
// order in which their keys stood in the text.
bool TextReader::parse_value_as_written(Value& out) {
  Content content;
  if (!parse_content(content, true)) return false;
  out = value_from_content_as_written(std::move(content));
  return true;
}

// A deep copy that recurses once per nesting level; the value itself stays unchanged. Members come
// in the order in which the Value's object gives them.
Content content_from_value(const Value& value) {
  Content out;
  out.kind = value.kind();
  switch (value.kind()) {
    case Value::Kind::Null: break;
    case Value::Kind::Bool: out.number.boolean = value.as_bool(); break;
    case Value::Kind::Unsigned: out.number.unsigned_ = value.as_unsigned(); break;
    case Value::Kind::Negative: out.number.negative = value.as_negative(); break;
    case Value::Kind::Float: out.number.real = value.as_float(); break;
    case Value::Kind::String: out.string = value.as_string(); break;
    case Value::Kind::Array:
      out.items.reserve(value.as_array().size());
      for (const Value& item : value.as_array()) out.items.push_back(content_from_value(item));
      break;
    case Value::Kind::Object:
      out.members.reserve(value.as_object().size());
      for (const auto& [key, member] : value.as_object()) {
        out.members.emplace_back(key, content_from_value(member));
      }
      break;
  }
  return out;
}

// Takes the tree by value so that strings, keys and children can be moved out instead of copied. A
// caller that no longer needs its Content should pass it with std::move.
Value value_from_content(Content content) {
  switch (content.kind) {
    case Content::Kind::Null: return Value();
    case Content::Kind::Bool: return Value(content.number.boolean);
    case Content::Kind::Unsigned: return Value(content.number.unsigned_);
    case Content::Kind::Negative: return Value(content.number.negative);
    case Content::Kind::Float: return Value(content.number.real);
    case Content::Kind::String: return Value(std::move(content.string));
    case Content::Kind::Array: {
      Value::Array items;
      items.reserve(content.items.size());
      for (Content& item : content.items) items.push_back(value_from_content(std::move(item)));
      return Value(std::move(items));
    }
    case Content::Kind::Object: {
      Value::Object members;
      for (auto& [key, member] : content.members) {
        // A later member replaces an earlier one with the same key: {"a":1,"a":2} gives a = 2.
        members.insert_or_assign(std::move(key), value_from_content(std::move(member)));
      }
      return Value(std::move(members));
    }
  }
  return Value();
}

Value value_from_content_as_written(Content content) {
  if (content.kind == Content::Kind::Array) {
    Value::Array items;
    items.reserve(content.items.size());
    for (Content& item : content.items) items.push_back(value_from_content_as_written(std::move(item)));
    return Value(std::move(items));
  }
  // Scalars have no order to keep, so the plain conversion does. Arrays were handled above because
  // they may hold objects further down.
  if (content.kind != Content::Kind::Object) return value_from_content(std::move(content));
  Value::Object members;
  std::vector<std::string> order;
  order.reserve(content.members.size());
  for (auto& [key, member] : content.members) {
    // The key is copied here before the next line moves it away; the other way round the order
    // would list moved-from strings. It gets one entry per member, so keys should be distinct, as
    // parse_value_as_written makes sure.
    order.push_back(key);
    members.insert_or_assign(std::move(key), value_from_content_as_written(std::move(member)));
  }
  Value object(std::move(members));
  object.set_written_order(std::move(order));
  return object;
}

// Searches depth first and returns the first repeat found, or null when there is none. The pointer
// leads into `content`, so it lasts no longer than that tree stays alive and unchanged.
const std::string* repeated_key(const Content& content) {
  for (const Content& item : content.items) {
    if (const std::string* key = repeated_key(item)) return key;
  }
  // A new set for each object: the same key may occur in different objects. The views refer to the
  // members' own strings, so no key is copied.
  std::set<std::string_view> keys;
  for (const ContentMember& member : content.members) {
    if (!keys.insert(member.first).second) return &member.first;
    if (const std::string* key = repeated_key(member.second)) return key;
  }
  return nullptr;
}

// ----------------------------------------------------------- scalar readers

namespace {

// A whole number outside the range is an invalid value, while a float is an invalid type, even one
// like 1.0. With a max of 255, 300 gives "invalid value: integer `300`". The error has no
// position; text readers add it afterwards.
bool check_unsigned(ReadState& state, const Number& n, std::uint64_t max,
                    std::string_view word, std::uint64_t& out) {
  switch (n.kind) {
    case Value::Kind::Unsigned:
      if (n.unsigned_ > max) {
        return state.fail(json_invalid_value("integer `" + std::to_string(n.unsigned_) + "`", word));
      }
      out = n.unsigned_;
      return true;
    case Value::Kind::Negative:
      return state.fail(json_invalid_value("integer `" + std::to_string(n.negative) + "`", word));
    default:
      return state.fail(json_invalid_type(found_float(n.real), word));
  }
}

// `max` must not be negative, as it is compared as an unsigned number. A number of the Negative
// kind needs no check against it, just against `min`.
bool check_signed(ReadState& state, const Number& n, std::int64_t min,
                  std::int64_t max, std::string_view word, std::int64_t& out) {
  switch (n.kind) {
    case Value::Kind::Unsigned:
      if (n.unsigned_ > static_cast<std::uint64_t>(max)) {
        return state.fail(json_invalid_value("integer `" + std::to_string(n.unsigned_) + "`", word));
      }
      out = static_cast<std::int64_t>(n.unsigned_);
      return true;
    case Value::Kind::Negative:
      if (n.negative < min) {
        return state.fail(json_invalid_value("integer `" + std::to_string(n.negative) + "`", word));
      }
      out = n.negative;
      return true;
    default:
      return state.fail(json_invalid_type(found_float(n.real), word));
  }
}

// Integers are accepted where a float is wanted. Those beyond 2^53 may be rounded to the nearest
// double.
double number_value(const Number& n) {
  switch (n.kind) {
    case Value::Kind::Unsigned: return static_cast<double>(n.unsigned_);
    case Value::Kind::Negative: return static_cast<double>(n.negative);
    default: return n.real;
  }
}

// The number at the next byte, or the invalid-type error for what is there.
bool text_number(TextReader& r, std::string_view word, Number& n) {
  // Tells the three cases apart before anything is taken: the end of the text is a syntax error,
  // another kind of value a type error, and a sign or digit starts the number.
  int c = r.peek();
  if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
  if (c != '-' && !is_digit(c)) return r.invalid_type_at_peek(word);
  return r.parse_number(n);
}

// Expects a numeric Content; callers test is_number first. The three fields are copied as they
// are, and `kind` says which one counts.
Number content_number(const Content& v) {
  Number n;
  n.kind = v.kind;
  n.unsigned_ = v.number.unsigned_;
  n.negative = v.number.negative;
  n.real = v.number.real;
  return n;
}

bool is_number(const Content& v) {
  return v.kind == Content::Kind::Unsigned || v.kind == Content::Kind::Negative ||
         v.kind == Content::Kind::Float;
}

}  // namespace

bool read_unsigned(TextReader& r, std::uint64_t max, std::string_view word,
                   std::uint64_t& out) {
  Number n;
  if (!text_number(r, word, n)) return false;
  // fix_position returns false, so the right-hand side just adds the place to the range error. The
  // index is after the number by then, and so is the reported column.
  return check_unsigned(r, n, max, word, out) || r.fix_position();
}

bool read_signed(TextReader& r, std::int64_t min, std::int64_t max,
                 std::string_view word, std::int64_t& out) {
  Number n;
  if (!text_number(r, word, n)) return false;
  return check_signed(r, n, min, max, word, out) || r.fix_position();
}

// No range check is made here: parse_number has already refused a number too large for a double.
bool read_float(TextReader& r, std::string_view word, double& out) {
  Number n;
  if (!text_number(r, word, n)) return false;
  out = number_value(n);
  return true;
}

bool read_bool(TextReader& r, bool& out) {
  int c = r.peek();
  if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
  if (c == 't') {
    r.eat();
    // Set before the rest of the word is checked, so `out` means nothing when the call fails.
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return r.invalid_type_at_peek("a boolean");
}

bool read_string(TextReader& r, std::string& out) {
  int c = r.peek();
  if (c < 0) return r.fail_at_peek(SyntaxCode::EofValue);
  if (c == '"') return r.parse_string(out);
  return r.invalid_type_at_peek("a string");
}

// The return value says whether reading may go on, not whether a null was found. Without an 'n' it
// takes nothing but blanks and returns true, so the caller goes on to read the value, even at the
// end of the text.
bool read_null(TextReader& r, bool& is_null) {
  is_null = false;
  if (r.peek() != 'n') return true;
  r.eat();
  is_null = true;
  return r.parse_ident("ull");
}

// The readers for buffered values report through the ReadState behind `c` and have no index in the
// text, so they add no position themselves.
bool read_unsigned(const ContentReader& c, const Content& v, std::uint64_t max,
                   std::string_view word, std::uint64_t& out) {
  if (!is_number(v)) return c.fail(content_invalid_type(v, word));
  return check_unsigned(*c.state, content_number(v), max, word, out);
}

bool read_signed(const ContentReader& c, const Content& v, std::int64_t min,
                 std::int64_t max, std::string_view word, std::int64_t& out) {
  if (!is_number(v)) return c.fail(content_invalid_type(v, word));
  return check_signed(*c.state, content_number(v), min, max, word, out);
}

bool read_float(const ContentReader& c, const Content& v, std::string_view word,
                double& out) {
  if (!is_number(v)) return c.fail(content_invalid_type(v, word));
  out = number_value(content_number(v));
  return true;
}

bool read_bool(const ContentReader& c, const Content& v, bool& out) {
  if (v.kind != Content::Kind::Bool) return c.fail(content_invalid_type(v, "a boolean"));
  out = v.number.boolean;
  return true;
}

bool read_string(const ContentReader& c, const Content& v, std::string& out) {
  if (v.kind != Content::Kind::String) return c.fail(content_invalid_type(v, "a string"));
  // Copied, not moved: the Content is const and may be read again.
  out = v.string;
  return true;
}

// `total` is the number of elements present and `used` the number the record took. For 3 and 2 a
// buffered value gives "invalid length 3, expected 2 elements in sequence"; a value tree has a
// fixed wording without the second number.
bool fail_extra_elements(const ContentReader& c, std::size_t total,
                         std::size_t used) {
  if (c.tree) return c.fail(json_invalid_length(total, "fewer elements in array"));
  std::string expected = std::to_string(used);
  expected += used == 1 ? " element in sequence" : " elements in sequence";
  return c.fail(json_invalid_length(total, expected));
}

}  // namespace sorvani::json

namespace sorvani::json {

Content::Content(const Content& other) = default;
Content::Content(Content&& other) noexcept = default;
Content& Content::operator=(const Content& other) = default;
Content& Content::operator=(Content&& other) noexcept = default;
Content::~Content() = default;

ReadResult<Value> parse_value(std::string_view text) {
  TextReader reader(text);
  Value value;
  // finish() is part of the check, so text after the value is an error too. The reader is local,
  // so its error is moved into the result.
  if (!reader.parse_value(value) || !reader.finish()) return std::move(reader.error());
  return value;
}

}  // namespace sorvani::json

namespace sorvani::json::detail {

namespace {

// The JSON itself is well formed and of the right type, so the error gets a category of its own
// that callers can tell from Data.
ReadError nul_in_path() {
  ReadError error;
  error.message = kNulInPathText;
  error.category = ErrorCategory::Refused;
  return error;
}

}  // namespace

// The text overload goes through fail_here to get a position; the one for buffered values records
// the same error without one. The Content parameter is there for the matching signature and is not
// looked at.
bool refuse_nul_in_path(TextReader& r) { return r.fail_here(nul_in_path()); }

bool refuse_nul_in_path(const ContentReader& c, const Content&) { return c.fail(nul_in_path()); }

}  // namespace sorvani::json::detail
