/*
 * Turns the whole of a text into a double or an unsigned count, or into none when a character does
 * not fit. For a double the sign comes off first, the shape is checked by hand, and only then does
 * std::from_chars convert. When that reports a value out of range, the text is scanned once more
 * to choose between infinity and zero.
 */
#include "lang/plan/numbers.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace sorvani::plan {
namespace {

bool plan_is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal form by hand: std::from_chars alone would also take
// "inf", "nan" and hexadecimal-looking spellings in some formats.
bool plan_decimal_form(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && plan_is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && plan_is_digit(text[i])) ++i, ++digits;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." and "e3" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t first = i;
    while (i < text.size() && plan_is_digit(text[i])) ++i;
    if (i == first) return false;
  }
  return i == text.size();
}

// Out of range: whether the magnitude lies above 1 (an overflow) or below
// it (an underflow), from where the first non-zero digit stands and the
// exponent.
bool plan_overflows(std::string_view text) {
  long long place = 0;  // decimal exponent of the first non-zero digit, roughly
  bool seen = false, after_point = false;
  std::size_t i = 0;
  long long integer_digits = 0, leading_fraction_zeros = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (!seen && c == '0') {
      if (after_point) ++leading_fraction_zeros;
    } else {
      if (!seen) seen = true;
      if (!after_point) ++integer_digits;
    }
  }
  // "0.001e400" gives -2 + 400, above 0, so it overflows; "123e-400" gives 3 - 400, so it
  // underflows.
  place = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Growth stops at a billion, so an exponent of any length stays within a long long.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent > 0;
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
  bool negative = false;
  // One sign is taken off here because from_chars accepts no leading "+". A second sign, as in
  // "--3", then fails the form check.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!plan_decimal_form(text)) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    value = plan_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint64_t> read_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (!plan_is_digit(c)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A count beyond 64 bits arrives here as an error and gives none; it is not cut down to the
  // largest value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace sorvani::plan
