#pragma once
// What every test studio on 127.0.0.1 is made of: a kernel state with
// a known token, a runtime with an HTTP server on its io_context (torn down
// server first), and reads of the app state from outside the runtime.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "base/error/error.h"
#include "base/async/runtime.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::testing {

inline constexpr std::string_view kStudioToken = "tok_0123456789abcdefghijklm";

// A kernel state whose token is `token` and whose files live under `root`.
std::shared_ptr<kernel::KernelState> make_test_kernel(const std::filesystem::path& root,
                                                      std::string_view token = kStudioToken);

// A runtime and, once serve() ran, a server on an ephemeral loopback port.
class LoopbackServer {
 public:
  explicit LoopbackServer(async::RuntimeOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  async::Runtime& runtime() { return *runtime_; }
  boost::asio::any_io_executor executor() const { return runtime_->executor(); }
  // Starts serving `router`; the server's refusal when it cannot listen.
  Status try_serve(std::shared_ptr<const http::Router> router);
  // try_serve for constructors, which throw the refusal.
  void serve(std::shared_ptr<const http::Router> router);
  std::uint16_t port() const { return server_->port(); }
  // Stops the server, then the runtime whose sockets it holds. Safe to
  // call more than once; the destructor calls it too.
  void stop();

 private:
  std::unique_ptr<async::Runtime> runtime_;
  std::unique_ptr<http::Server> server_;
};

// A copy of the open project's session, read under the project lock; none
// when no project is open.
std::optional<Session> read_open_session(const boost::asio::any_io_executor& executor,
                                         std::shared_ptr<app::AppState> state);

// The compact JSON texts of the app events waiting on `events`.
std::vector<std::string> drain_app_events(kernel::EventReceiver& events);

// "Authorization: Bearer <token>\r\n".
std::string bearer_line(std::string_view token = kStudioToken);

}  // namespace sorvani::testing
