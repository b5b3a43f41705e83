// Feeds arbitrary bytes to the mix parser and checks whatever parses against
// the small set of common/mix_set.h.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/mix_set.h"
#include "common/report_checks.h"
#include "lang/mix/checker.h"
#include "lang/mix/program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace sorvani;
  const mix::KeltraLoader loader = fuzzing::load_keltra;
  fuzzing::check_parse_outcome<mix::SetProgram>(mix::parse_set(text), [&](const mix::SetProgram&) {
    // Each sample rate the set may hold, 0 among them.
    CheckReport last;
    for (const std::uint32_t rate : {48000u, 0u}) {
      mix::SetCheck check = mix::check_set(text, fuzzing::mix_tracks(), rate, loader);
      fuzzing::check(check.plan.has_value() == check.report.accepted);
      if (check.plan) {
        fuzzing::check(std::isfinite(check.plan->bar_frames) && check.plan->bar_frames > 0);
        fuzzing::check(std::isfinite(check.plan->length));
      }
      last = std::move(check.report);
    }
    return last;
  });
  return 0;
}
