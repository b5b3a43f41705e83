#pragma once
// A facet's values in a report are a set of bits: value v is bit v of one
// 64-bit word, so a facet shows at most its first 64 values.

#include <cstddef>
#include <cstdint>

namespace ruvo::report {

inline constexpr std::size_t kMaxValues = 64;

inline bool has_bit(std::uint64_t set, std::size_t v) { return v < kMaxValues && (set >> v) & 1u; }

}  // namespace ruvo::report
