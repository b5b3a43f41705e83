#include "server/kernel/routes/kernel_routes.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/fs/fs.h"
#include "base/http/token.h"
#include "base/http/websocket.h"
#include "base/json/body.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "integrations/ollama/model_probe.h"
#include "integrations/ollama/ollama_state.h"
#include "server/kernel/bearer.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "studio/observe/observe_state.h"

namespace sorvani::kernel {
namespace {

using boost::asio::awaitable;

// The query of GET /ws.
struct WsQuery {
  std::string token;
};

}  // namespace
}  // namespace sorvani::kernel

template <>
struct sorvani::json::Record<sorvani::kernel::WsQuery> {
  static constexpr std::string_view name = "WsQuery";
  static constexpr auto fields = Fields{field("token", &sorvani::kernel::WsQuery::token)};
};

namespace sorvani::kernel {
namespace {

awaitable<std::optional<std::vector<std::string>>> fetch_ollama_models(
    ollama::ModelListProbe& models) {
  auto listed = co_await models.list();
  // Why the server could not be asked is not reported: the status only
  // says whether it answered.
  if (!listed.ok()) co_return std::nullopt;
  co_return std::move(listed).value();
}

// Frames the browser sends are never acted on; this ends when the socket
// closes or fails.
awaitable<void> drain_browser(http::WebSocket ws) {
  for (;;) {
    std::optional<std::string> frame = co_await ws.receive();
    if (!frame) break;
  }
}

// Relays the channel's messages until a frame cannot be sent or the channel
// closes; a view that fell behind is told so and goes on from the oldest
// message still held.
awaitable<void> forward_events(http::WebSocket ws, EventReceiver& events) {
  for (;;) {
    async::Received<WsMessage> received = co_await events.recv();
    std::string text;
    switch (received.status) {
      case async::RecvStatus::value:
        text = write_ws_message(*received.value);
        break;
      case async::RecvStatus::lagged:
        text = write_ws_message(ErrorMessage{lag_message_text(received.missed)});
        break;
      case async::RecvStatus::closed:
      case async::RecvStatus::empty:
        co_return;
    }
    if (!co_await ws.send(std::move(text))) co_return;
  }
}

awaitable<void> run_ws_session(http::WebSocket ws, std::shared_ptr<KernelState> state) {
  // Subscribing first: whatever is published from here on reaches this
  // view after its hello and status.
  EventReceiver events = subscribe_events(*state);
  // Messages are written before each send: g++ 12 mishandles temporaries
  // (aggregates, variants) whose full-expression holds a co_await.
  std::uint64_t record = 0;
  // Named first: g++ 12 mishandles a lambda temporary inside co_await.
  std::function<void(const graph::RuntimeGraph&)> look = [&record](const graph::RuntimeGraph& graph) {
    record = graph.record;
  };
  co_await state->subsystems.get<graph::GraphState>().runtime->read(std::move(look));
  std::string hello = write_ws_message(HelloMessage{std::string(kChannelVersion), record});
  if (!co_await ws.send(std::move(hello))) co_return;
  KernelStatus status = co_await build_kernel_status(*state);
  std::string status_text = write_ws_message(StatusMessage{std::move(status)});
  if (!co_await ws.send(std::move(status_text))) co_return;
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (drain_browser(ws) || forward_events(ws, events));
}

awaitable<http::Response> handle_ws_upgrade(http::Request& request,
                                            std::shared_ptr<KernelState> state) {
  auto query = json::read_query<WsQuery>(request.query);
  if (!query.ok()) {
    co_return http::text_reply(400,
                               "Failed to deserialize query string: " + query.error().message);
  }
  if (auto refusal = http::websocket_handshake_refusal(request)) co_return std::move(*refusal);
  if (!http::token_matches(query.value().token, state->token)) {
    co_return unauthorized_response();
  }
  co_return http::websocket_accept(request, [state](http::WebSocket ws) -> awaitable<void> {
    std::shared_ptr<KernelState> session_state = state;
    co_await run_ws_session(std::move(ws), std::move(session_state));
  });
}

}  // namespace

awaitable<KernelStatus> build_kernel_status(KernelState& state) {
  KernelStatus status;
  const ollama::OllamaState& ollama = state.subsystems.get<ollama::OllamaState>();
  status.ollama_endpoint = ollama.client.endpoint;
  status.ollama_model = ollama.client.model;
  auto models = co_await fetch_ollama_models(*ollama.models);
  status.ollama_reachable = models.has_value();
  if (models) status.ollama_models = std::move(*models);
  // Taken only after Ollama has answered, and only for this copy.
  auto exports = co_await state.subsystems.get<observe::ObserveState>().exports.lock();
  if (exports->watching) status.fl_watching = fs::display(*exports->watching);
  status.fl_exports_seen = exports->history.size();
  co_return status;
}

void add_kernel_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.get("/api/status", [state](http::Request&) -> awaitable<http::Response> {
    KernelStatus status = co_await build_kernel_status(*state);
    co_return http::json_reply(write_kernel_status(status));
  });
  // The status channel takes its token from the query string and checks it
  // itself, after the query and the handshake.
  router.get("/ws", http::open_access([state](http::Request& request) {
               return handle_ws_upgrade(request, state);
             }));
}

}  // namespace sorvani::kernel
