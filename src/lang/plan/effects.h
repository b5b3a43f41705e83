#pragma once
// Effect changes of a plan: "reverb mix 0.3 size 0.8" made into the
// effect with every other parameter at its default, through the effect's
// own JSON form, so a plan knows exactly the parameters the mixer knows.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/check_report.h"
#include "records/insert.h"

namespace sorvani::plan {

// The effect names a change may start with, in the order remedies list them.
inline constexpr std::string_view kEffectNames[] = {"eq",     "compressor", "saturate", "delay",
                                                    "reverb", "width",      "limiter",  "clip"};
bool is_effect_name(std::string_view word);

// `words` starts with the effect's name; the rest are name-value pairs.
// Either the insert (not bypassed) or the one finding that dropped it.
std::variant<Insert, Diagnostic> build_effect(const std::vector<std::string_view>& words,
                                              std::uint64_t line);

}  // namespace sorvani::plan
