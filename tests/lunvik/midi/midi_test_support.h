#pragma once
// Helpers of the MIDI tests: waiting for the recording port, and reading
// set layouts written as lines in case files.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace sorvani::midi::testing {

// Polls `done` until it holds or five seconds have passed.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace sorvani::midi::testing
