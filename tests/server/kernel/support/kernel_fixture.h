#pragma once
// The kernel router served on 127.0.0.1 by a real runtime, with curl as
// the HTTP client and Beast's WebSocket client for the status channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/http/message.h"
#include "base/http/server.h"
#include "graph/graph_fwd.h"
#include "integrations/ollama/ollama_state.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace sorvani::kernel::testing {

inline constexpr std::string_view kToken = "pairing-token-0123456789abc";

// The Ollama of a test kernel: nothing listens there, and the model-list
// limit is short (a slow server is given up on quickly; the 5-second
// default is checked on its own).
ollama::OllamaOptions quiet_ollama();

// Options for a test kernel: the token above, a fresh root, and that Ollama
// (or the one given) as the start-up's own state.
KernelOptions test_options(const std::filesystem::path& root,
                           ollama::OllamaOptions ollama = quiet_ollama());

class KernelServer {
 public:
  // Serves the kernel router, or the router `routes` builds over the state
  // (made by the kernel's module list, as the studio makes it).
  using RouterBuilder = std::function<http::Router(std::shared_ptr<KernelState>)>;
  explicit KernelServer(KernelOptions options, RouterBuilder routes = {});
  ~KernelServer();
  std::uint16_t port() const { return server_->port(); }
  KernelState& state() { return *state_; }
  std::shared_ptr<KernelState> shared_state() { return state_; }
  async::Runtime& runtime() { return *runtime_; }
  // The kernel's runtime graph and the one writer of runtime.json.
  graph::RuntimeStore& runtime_graph();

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
