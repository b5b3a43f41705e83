#pragma once
// The fake provider (tools/fake_provider) run as a child process on
// 127.0.0.1 for the length of a test, recording every request it gets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::testing {

class FakeProvider {
 public:
  // Starts the fake with these options (e.g. {"--status", "401"}) and
  // waits until it prints its port. Throws when it cannot be started.
  explicit FakeProvider(const std::vector<std::string>& options = {});

  // "http://127.0.0.1:<port>"
  std::string base() const;
  // The bytes of request n (from 1) as the fake received them; none when
  // it has not come.
  std::optional<std::string> request(int n) const;
  int requests() const;
  // Waits until the fake has seen the client close connection n.
  bool wait_closed(int n, std::chrono::milliseconds limit) const;

 private:
  TempFolder record_;
  PortProgram program_;
};

}  // namespace sorvani::testing
