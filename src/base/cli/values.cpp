/*
 * Turns one raw argument into a Value, or into a ValueError that says what kind of failure it was.
 * read_value checks the encoding first, then passes numbers to the reader for their kind and
 * settles choices, paths and plain text itself. The number readers check the syntax on their own
 * and give a reason with each refusal. A Value keeps the argument as given in its text, next to
 * the number or index read from it.
 */
#include "base/cli/values.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "base/text/text.h"

namespace sorvani::cli {
namespace {

constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kEmptyInteger = "cannot parse integer from empty string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";

struct IntegerError {
  std::string_view reason;
};

// Decimal whole numbers the way the standard integer reading takes them:
// one optional sign ("-" only when signed), then digits only; the first
// problem met from the left decides the reason.
std::variant<std::uint64_t, IntegerError> read_unsigned(std::string_view text) {
  if (text.empty()) return IntegerError{kEmptyInteger};
  if (text[0] == '+') {
    text.remove_prefix(1);
    // A lone "+" is not empty input, so it is reported as a bad digit.
    if (text.empty()) return IntegerError{kInvalidDigit};
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return IntegerError{kInvalidDigit};
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because the unsigned product would wrap unnoticed. With value
    // 1844674407370955161 a digit 5 still fits and gives the maximum, while a digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return IntegerError{kTooLarge};
    value = value * 10 + digit;
  }
  return value;
}

std::variant<std::int64_t, IntegerError> read_signed(std::string_view text) {
  if (text.empty()) return IntegerError{kEmptyInteger};
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return IntegerError{kInvalidDigit};
  }
  // Accumulate towards the sign so the most negative value reads too.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return IntegerError{kInvalidDigit};
    std::int64_t digit = c - '0';
    if (negative) {
      // Division rounds towards zero, so the limit is exact here too: at value -922337203685477580
      // a digit 8 reaches the minimum, and a digit 9 is refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return IntegerError{kTooSmall};
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return IntegerError{kTooLarge};
      value = value * 10 + digit;
    }
  }
  return value;
}

// Only `text` is folded, so `lower` must already be in lower case. The cast matters because
// tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

// Sign? ( inf | infinity | nan | digits [. digits] [e sign? digits] ), with
// at least one digit in the mantissa.
bool float_syntax(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan"))
    return true;
  std::size_t i = 0, digits = 0;
  auto is_digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  // "5." and ".5" both pass, while "." and "e5" stop here.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
    if (!is_digit(i)) return false;
    while (is_digit(i)) ++i;
  }
  // Leftover characters, such as the "x" in "1.5x", fail the whole text.
  return i == text.size();
}

ValueError invalid(std::string shown, std::string_view reason) {
  return ValueError{ValueError::Kind::Invalid, std::move(shown), std::string(reason)};
}

// Reads as signed 64-bit first, so that "-1" and "70000" are reported as out of range instead of
// as bad digits. The range error shows the number read, so "+70000" appears as "70000"; a syntax
// error shows the argument itself.
std::variant<Value, ValueError> read_u16(std::string_view raw) {
  auto read = read_signed(raw);
  if (auto* error = std::get_if<IntegerError>(&read)) return invalid(std::string(raw), error->reason);
  std::int64_t value = std::get<std::int64_t>(read);
  if (value < 0 || value > 65535) {
    std::string shown = std::to_string(value);
    return invalid(shown, shown + " is not in 0..=65535");
  }
  Value out;
  out.text = std::string(raw);
  out.integer = static_cast<std::uint64_t>(value);
  return out;
}

// There is no range step here: the overflow test in read_unsigned is the limit, and "-1" fails as
// a bad digit.
std::variant<Value, ValueError> read_u64(std::string_view raw) {
  auto read = read_unsigned(raw);
  if (auto* error = std::get_if<IntegerError>(&read)) return invalid(std::string(raw), error->reason);
  Value out;
  out.text = std::string(raw);
  out.integer = std::get<std::uint64_t>(read);
  return out;
}

std::variant<Value, ValueError> read_f64(std::string_view raw) {
  if (raw.empty()) return invalid("", "cannot parse float from empty string");
  // Must come before strtod, which would skip leading spaces, accept hexadecimal and stop quietly
  // at the first character it can't use, reading "12abc" as 12.
  if (!float_syntax(raw)) return invalid(std::string(raw), "invalid float literal");
  Value out;
  // strtod needs a terminated string, which a string_view doesn't promise, so it reads this copy.
  out.text = std::string(raw);
  // strtod rounds correctly, and gives infinity past the largest double.
  out.real = std::strtod(out.text.c_str(), nullptr);
  return out;
}

// A target, share or rate that infinity or NaN would make meaningless
// further on, where no one could tell what went wrong.
std::variant<Value, ValueError> read_finite(std::string_view raw) {
  std::variant<Value, ValueError> read = read_f64(raw);
  // Catches both a spelled-out "inf" or "nan" and a number that overflows, such as "1e999". Errors
  // from read_f64 pass through unchanged.
  if (const Value* value = std::get_if<Value>(&read); value && !std::isfinite(value->real)) {
    return invalid(std::string(raw), "the value must be a finite number");
  }
  return read;
}

}  // namespace

std::variant<Value, ValueError> read_value(const Arg& arg, std::string_view raw) {
  // OsText and Path skip the encoding check, so their bytes are kept even when they aren't valid
  // UTF-8.
  bool text_kind = arg.kind != ValueKind::OsText && arg.kind != ValueKind::Path;
  if (text_kind && !text::is_valid_utf8(raw)) {
    // For a choice, badly encoded text is reported as one more value outside the list.
    if (arg.kind == ValueKind::Choice)
      return ValueError{ValueError::Kind::NotPossible, text::lossy_utf8(raw), {}};
    return ValueError{ValueError::Kind::InvalidUtf8, text::lossy_utf8(raw), {}};
  }
  switch (arg.kind) {
    case ValueKind::U16: return read_u16(raw);
    case ValueKind::U64: return read_u64(raw);
    case ValueKind::F64: return read_f64(raw);
    case ValueKind::Finite: return read_finite(raw);
    case ValueKind::Path:
      // An empty path counts as no value at all, whereas an empty Text or OsText is accepted.
      if (raw.empty()) return ValueError{ValueError::Kind::Missing, {}, {}};
      break;
    case ValueKind::Choice: {
      for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
        // The match is exact, including case, and the position found becomes the index that
        // FieldReader users get.
        if (arg.possible_values[i].name == raw) {
          Value out;
          out.text = std::string(raw);
          out.choice = i;
          return out;
        }
      }
      // Tested after the loop, so a list that contains an empty name still accepts an empty
      // argument.
      if (raw.empty()) return ValueError{ValueError::Kind::Missing, {}, {}};
      return ValueError{ValueError::Kind::NotPossible, std::string(raw), {}};
    }
    case ValueKind::Flag:
    case ValueKind::Text:
    case ValueKind::OsText:
      break;
  }
  Value out;
  out.text = std::string(raw);
  return out;
}

}  // namespace sorvani::cli
