#pragma once
// The one reader of the numbers a plan holds (times, gains, pans, effect
// values): optional sign, digits, optional fraction, optional exponent, and
// nothing else. It never consults a locale, so "1,5" is no number anywhere.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvani::plan {

// The value of the whole text, or none. A text too large for a double
// reads as an infinity of its sign, one too small as zero; "inf" and "nan"
// are words, not numbers.
std::optional<double> read_number(std::string_view text);

// An unsigned count written in decimal digits only; none beyond 2^64 - 1.
std::optional<std::uint64_t> read_count(std::string_view text);

}  // namespace sorvani::plan
