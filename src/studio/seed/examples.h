#pragma once
// The texts the studio seeds for a new producer, byte for byte.

#include <string_view>

namespace sorvani::seed {

extern const std::string_view kRecallDrn;
extern const std::string_view kReeseKlx;
extern const std::string_view kShortPlan;
extern const std::string_view kLongPlan;
extern const std::string_view kUntitledSessionJson;

}  // namespace sorvani::seed
