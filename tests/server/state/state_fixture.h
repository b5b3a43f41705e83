#pragma once
// The app state's tests run on the test studio.

#include <functional>
#include <string>
#include <variant>
#include <vector>
#include <utility>

#include "support/studio/test_studio.h"

namespace sorvani::server::testing {

using namespace sorvani::testing;

inline constexpr std::string_view kToken = kStudioToken;

// The studio events published after `receiver` subscribed, as compact JSON.
inline std::vector<std::string> drain(kernel::EventReceiver& receiver) {
  std::vector<std::string> events;
  for (;;) {
    auto got = receiver.try_recv();
    if (got.status != async::RecvStatus::value) break;
    if (const auto* app = std::get_if<kernel::AppMessage>(&*got.value)) {
      events.push_back(json::write_value_compact(app->event));
    }
  }
  return events;
}

using StateFixture = TestStudio;

}  // namespace sorvani::server::testing
