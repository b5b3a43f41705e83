#pragma once
// The fake Ollama server (tools/fake_ollama) run as a child process on
// 127.0.0.1 for the length of a test, and a port where nothing listens.

#include <cstdint>
#include <string>
#include <vector>

#include "support/programs.h"

namespace sorvani::testing {

class FakeOllama {
 public:
  // Starts the fake with these options (e.g. {"--mode", "slow"}) and waits
  // until it prints its port. Throws when it cannot be started.
  explicit FakeOllama(const std::vector<std::string>& options = {});

  std::uint16_t port() const { return program_.port(); }
  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

 private:
  PortProgram program_;
};

// A loopback port that was free a moment ago: connecting to it is refused.
std::uint16_t closed_port();
std::string closed_endpoint();

}  // namespace sorvani::testing
