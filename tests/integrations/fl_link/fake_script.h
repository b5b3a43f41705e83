#pragma once
// The fake FL controller script (tools/fake_fl_script) run as a child
// process: it dials the link, records every byte it receives into a file,
// and obeys "stall", "resume", "close" and "quit" on its standard input.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "support/temp_folder.h"

namespace sorvani::fl_link::testing {

struct FakeScriptOptions {
  // The script's receive buffer; 0 keeps the system's. A small one makes
  // a stalled script back the studio's writes up sooner.
  int receive_buffer = 0;
};

class FakeScript {
 public:
  // Starts the script and waits until it says it is connected; throws when
  // it does not within a few seconds.
  explicit FakeScript(std::uint16_t port, FakeScriptOptions options = {});
  ~FakeScript();  // ends the script
  FakeScript(const FakeScript&) = delete;
  FakeScript& operator=(const FakeScript&) = delete;

  // Sends a command and waits for its answer ("stall" answers "stalled").
  bool command(const std::string& command, const std::string& answer);
  // Waits until the script has printed `word` (as a line of its own).
  bool wait_for(const std::string& word,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Every byte received so far.
  std::string received() const;
  // Waits until at least `bytes` bytes have been received.
  std::string received_at_least(std::size_t bytes,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string record_file() const { return folder_.file("received"); }

 private:
  sorvani::testing::TempFolder folder_;
  pid_t pid_ = -1;
  int commands_ = -1;  // the script's standard input
};

// Polls `done` every few milliseconds until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace sorvani::fl_link::testing
