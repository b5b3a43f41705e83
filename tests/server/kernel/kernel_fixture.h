#pragma once
// The kernel router served on 127.0.0.1 by a real runtime, with curl as
// the HTTP client and Beast's WebSocket client for the status channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/http/message.h"
#include "base/http/server.h"
#include "server/kernel/kernel_state.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace sorvani::kernel::testing {

inline constexpr std::string_view kToken = "pairing-token-0123456789abc";

// Options for a test kernel: the token above, a fresh root, Ollama where
// nothing listens and a short model-list limit (a slow server is given
// up on quickly; the 5-second default is checked on its own).
KernelOptions test_options(const std::filesystem::path& root);

class KernelServer {
 public:
  explicit KernelServer(KernelOptions options);
  ~KernelServer();
  std::uint16_t port() const { return server_->port(); }
  KernelState& state() { return *state_; }
  std::shared_ptr<KernelState> shared_state() { return state_; }
  async::Runtime& runtime() { return *runtime_; }

 private:
  std::unique_ptr<async::Runtime> runtime_;
  std::shared_ptr<KernelState> state_;
  std::unique_ptr<http::Server> server_;
};

struct HttpReply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// One request through curl; `headers` as "Name: value".
HttpReply request(std::uint16_t port, const std::string& method, const std::string& target,
                  const std::vector<std::string>& headers = {});
std::string bearer(std::string_view token = kToken);

// The status channel's client.
using sorvani::testing::WsClient;

}  // namespace sorvani::kernel::testing
