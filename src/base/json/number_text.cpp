/*
 * Turns doubles and floats into decimal text by taking the shortest scientific form from
 * std::to_chars and rearranging its digits. A value first becomes a run of digits without a point
 * and a power k, so that it equals 0.digits x 10^k. Comparing k with the number of digits then
 * settles where the point, the filling zeros or an exponent go. One layout marks whole numbers
 * with ".0" and changes to an exponent for large and small magnitudes, while the other writes
 * plain decimals throughout.
 */
#include "base/json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sorvani::json {
namespace {

// Lays out `digits` (no sign, no point) whose value is 0.digits x 10^k.
void layout(std::string& out, bool negative, const char* digits, int n, int k) {
  if (negative) out.push_back('-');
  // A whole number: digits "12" with k = 3 give "120.0". The bound of 16 makes 1e15 (k = 16) the
  // last power of ten written out; 1e16 has k = 17 and gets an exponent.
  if (n <= k && k <= 16) {
    out.append(digits, n);
    out.append(static_cast<size_t>(k - n), '0');
    out.append(".0");
  } else if (0 < k && k <= 16) {
    // The point falls inside the digits: "125" with k = 2 gives "12.5".
    out.append(digits, k);
    out.push_back('.');
    out.append(digits + k, n - k);
  } else if (-5 < k && k <= 0) {
    // Digits "15" with k = -4 give "0.", four zeros and "15": 0.000015.
    out.append("0.");
    out.append(static_cast<size_t>(-k), '0');
    out.append(digits, n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    // The point now stands after the first digit instead of before it, so the exponent is one less
    // than k: "15" with k = -5 gives "1.5e-6".
    out.append(std::to_string(k - 1));
  }
}

// Splits the scientific text of to_chars ("-1.5e-06") into its parts.
void append_scientific(std::string& out, const char* text, const char* end) {
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // The shortest form of a double has at most 17 significant digits, so 32 places are enough.
  char digits[32];
  int n = 0;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  // std::from_chars takes a minus sign but no plus, so a '+' has to be stepped over first.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  layout(out, negative, digits, n, exponent + 1);
}

}  // namespace

void append_f64(std::string& out, double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::scientific);
  append_scientific(out, buffer, result.ptr);
}

void append_f32(std::string& out, float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::scientific);
  append_scientific(out, buffer, result.ptr);
}

std::string plain_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const char* p = buffer;
  std::string out;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  for (; p < result.ptr && *p != 'e'; ++p)
    if (*p != '.') digits.push_back(*p);
  int exponent = 0;
  if (p < result.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  // value = 0.digits x 10^k
  const int n = static_cast<int>(digits.size());
  // Scientific text has one digit before the point, hence the added 1. For 20000 the digits are
  // "2" and k is 5, which puts four zeros after the 2; for 0.001 k is -2, which puts two zeros
  // after "0.".
  const int k = exponent + 1;
  if (k <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(digits);
  } else if (k >= n) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(k));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(k));
  }
  return out;
}

std::string f64_text(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

double f32_as_decimal(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // Going through the text is what changes the value: 0.1f becomes "0.1", which reads back as the
  // double nearest to 0.1 and not as the widened float.
  const std::string text = f32_text(value);
  double decimal = 0.0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), decimal);
  if (failed != std::errc()) return static_cast<double>(value);
  return decimal;
}

std::string f32_text(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

}  // namespace sorvani::json
