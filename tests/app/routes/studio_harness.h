#pragma once
// A studio's app side on 127.0.0.1: a runtime, a kernel state with a known
// token, the app state over a temporary home, and the app router served on
// an ephemeral port; plus a raw-socket client that reads whole replies.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "base/async/runtime.h"
#include "support/http_client.h"
#include "support/studio/loopback_studio.h"
#include "support/temp_folder.h"

namespace sorvani::app::testing {

inline constexpr std::string_view kToken = sorvani::testing::kStudioToken;

using sorvani::testing::TempFolder;

struct StudioOptions {
  std::optional<Project> project;
  std::shared_ptr<Assistant> assistant;
  StudioWork work;
  // Serve the kernel router merged before the app router, as the studio does.
  bool with_kernel_routes = false;
};

class Studio {
 public:
  explicit Studio(StudioOptions options = {});
  ~Studio();

  const std::filesystem::path& home() const { return home_.path(); }
  AppState& state() { return *state_; }
  std::shared_ptr<AppState> shared_state() { return state_; }
  async::Runtime& runtime() { return server_.runtime(); }
  std::uint16_t port() const { return server_.port(); }
  // How often the shutdown hook ran.
  int shutdowns() const { return shutdowns_->load(); }
  // Waits (at most a few seconds) until the hook has run; false if it never did.
  bool wait_for_shutdown() const;

 private:
  TempFolder home_;
  sorvani::testing::LoopbackServer server_;
  std::shared_ptr<std::atomic<int>> shutdowns_;
  std::shared_ptr<AppState> state_;
};

using Reply = sorvani::testing::HttpReply;

// Sends one raw request on a fresh connection ("Connection: close" is the
// caller's to add) and reads the reply up to the server's close. A reply
// to HEAD is read as headers only.
Reply exchange(std::uint16_t port, std::string_view raw);

// A request with the given method and target, "Connection: close", and
// any further header lines ("Name: value\r\n" each) and body.
Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines = {}, std::string_view body = {});

// "Authorization: Bearer <kToken>\r\n".
std::string bearer();

}  // namespace sorvani::app::testing
