#pragma once
// The app state's tests run on the test studio; these build the work its
// jobs call.

#include <functional>
#include <utility>

#include "support/studio/test_studio.h"

namespace sorvani::server::testing {

using namespace sorvani::testing;

inline constexpr std::string_view kToken = kStudioToken;

inline TestStudioOptions arrange_work(
    std::function<Result<ArrangeOutcome>(const Path&, const Session&)> arrange) {
  TestStudioOptions options;
  options.work.arrange = std::move(arrange);
  return options;
}

inline TestStudioOptions measure_work(
    std::function<Status(const Path&, const Reference&)> measure) {
  TestStudioOptions options;
  options.work.measure_reference = [measure = std::move(measure)](
                                       const Path& dir, const Reference& reference, double) {
    return measure(dir, reference);
  };
  return options;
}

using StateFixture = TestStudio;

}  // namespace sorvani::server::testing
