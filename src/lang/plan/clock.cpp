#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/plan/numbers.h"
#include "lang/plan/pass_lines.h"
#include "lang/plan/plan.h"

namespace sorvani::plan {
namespace {

// Beyond this many seconds a tenth is no longer held exactly by a double:
// such times are written in whole minutes.
constexpr double kLargestTenthSeconds = 1e14;

std::string clock_of_minutes(double minutes) {
  const std::uint64_t m =
      minutes >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(minutes);
  return fmt::format("{}:00", m);
}

}  // namespace

// Rounds to a tenth first and splits after, so that no rounding can carry
// the seconds to 60 ("0:60.0") once the minutes are already written.
std::string format_clock(double seconds) {
  if (!(seconds > 0)) return "0:00";
  if (seconds >= kLargestTenthSeconds) return clock_of_minutes(std::floor(seconds / 60));
  const double whole = std::round(seconds);
  std::uint64_t tenths;
  if (std::fabs(seconds - whole) < 1e-6) {
    tenths = static_cast<std::uint64_t>(whole) * 10;
  } else {
    // fmt rounds the binary value exactly, as a one-decimal text of it would.
    const std::string text = fmt::format("{:.1f}", seconds);
    const auto point = text.find('.');
    tenths = read_count(std::string_view(text).substr(0, point)).value_or(0) * 10 +
             static_cast<std::uint64_t>(text[point + 1] - '0');
  }
  const std::uint64_t total = tenths / 10;
  const std::uint64_t tenth = tenths % 10;
  if (tenth == 0) return fmt::format("{}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}.{}", total / 60, total % 60, tenth);
}

std::string plan_time_text(double seconds) { return format_clock(seconds); }

}  // namespace sorvani::plan
