// Query values: texts converted to numbers and flags with the messages of
// the standard text-to-number conversions.
#include <charconv>
#include <cmath>
#include <limits>

#include "base/json/body.h"

namespace sorvani::json {
namespace {

constexpr const char* kEmptyInteger = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Digits after an optional sign; overflow is judged digit by digit, so a
// long run of digits is "too large" even when a bad byte follows it.
bool parse_digits(std::string_view digits, bool negative, std::uint64_t limit,
                  std::uint64_t& out, std::string& error) {
  // Both callers have dealt with an empty text already, so this is reached when the text was a
  // sign alone. It counts as an invalid digit, not as an empty string.
  if (digits.empty()) {
    error = kInvalidDigit;
    return false;
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      error = kInvalidDigit;
      return false;
    }
    unsigned digit = static_cast<unsigned>(c - '0');
    // The test value * 10 + digit > limit, turned round so that the multiplication cannot wrap.
    // With a limit of 255 and 25 read so far, a 5 passes (25 > 25 is false) and a 6 fails (25 >
    // 24).
    if (value > (limit - digit) / 10) {
      error = negative ? kTooSmall : kTooLarge;
      return false;
    }
    value = value * 10 + digit;
  }
  // Written on success alone, so a caller's value survives a failed conversion.
  out = value;
  return true;
}

}  // namespace

bool query_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out,
                    std::string& error) {
  if (text.empty()) {
    error = kEmptyInteger;
    return false;
  }
  // A plus sign is dropped but a minus is not, so "-1" fails in parse_digits as an invalid digit
  // and not as too small.
  if (text[0] == '+') text.remove_prefix(1);
  return parse_digits(text, false, max, out, error);
}

bool query_signed(std::string_view text, std::int64_t min, std::int64_t max,
                  std::int64_t& out, std::string& error) {
  if (text.empty()) {
    error = kEmptyInteger;
    return false;
  }
  bool negative = text[0] == '-';
  if (text[0] == '+' || negative) text.remove_prefix(1);
  // The size of `min` as an unsigned number. Negating the lowest int64 directly would overflow, so
  // 1 is added before the negation and again after it: -128 goes through 127 to 128.
  std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1
                                 : static_cast<std::uint64_t>(max);
  std::uint64_t magnitude;
  if (!parse_digits(text, negative, limit, magnitude, error)) return false;
  // Subtracting from 0 in unsigned arithmetic also works for 2^63, which has no positive int64
  // form and becomes the lowest int64.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool query_float(std::string_view text, double& out, std::string& error) {
  if (text.empty()) {
    error = "cannot parse float from empty string";
    return false;
  }
  auto invalid = [&error] {
    error = "invalid float literal";
    return false;
  };
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Folds ASCII capitals in `a` alone, so `word` must be given in lower case. "+Inf" and
  // "-INFINITY" are therefore accepted, as the sign has been taken off before.
  auto lower_equals = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (lower_equals(body, "inf") || lower_equals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  if (lower_equals(body, "nan")) {
    // The sign is dropped here: "-nan" gives the same value as "nan".
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "." and
  // "e5" do not.
  if (mantissa_digits == 0) return invalid();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return invalid();
  }
  // The whole text has to be used up, so blanks or units after the number make it invalid.
  if (i != body.size()) return invalid();
  std::string normal(body);
  // Turns ".5" into "0.5", as the number grammar of TextReader wants a digit before the point.
  if (normal[0] == '.') normal.insert(normal.begin(), '0');
  double value = 0;
  auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the range is infinite, below it zero.
    TextReader probe(normal);
    Number number;
    value = probe.parse_number(number) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  // The sign was removed before the conversion and is put back here, which also makes "-0" a
  // negative zero.
  out = negative ? -value : value;
  return true;
}

// The match is exact: "True", "1" and an empty text are refused, and `out` then stays as it was.
bool query_bool(std::string_view text, bool& out, std::string& error) {
  if (text == "true" || text == "false") {
    out = text == "true";
    return true;
  }
  error = "provided string was not `true` or `false`";
  return false;
}

}  // namespace sorvani::json
