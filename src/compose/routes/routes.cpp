#include "compose/routes/routes.h"

#include <utility>

#include "base/async/blocking.h"
#include "compose/compose.h"
#include "integrations/ollama/ollama_state.h"
#include "records/program_bodies.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::compose {
namespace {

using boost::asio::awaitable;

// The model call blocks on its HTTP exchange (within the client's limit),
// so it runs on the pool for outside calls: a slow model holds only its own
// request, never the blocking pool that file and audio work use.
awaitable<http::Response> compose_reply(std::shared_ptr<kernel::KernelState> state, ComposeRequest body) {
  auto job = [ollama = state->subsystems.share<ollama::OllamaState>(), body = std::move(body)] {
    return compose_program(ollama->client, body.language, body.request);
  };
  Result<ComposeReply> reply = co_await async::spawn_outside_call(std::move(job));
  if (!reply.ok()) co_return http::json_error(500, reply.error().one_line());
  co_return http::json_reply(json::write_json_reply(reply.value()));
}

}  // namespace

void add_compose_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state) {
  router.post("/api/compose", http::json_endpoint<ComposeRequest>(
                                  read_compose_request_body, [state](http::Request&, ComposeRequest body) {
                                    return compose_reply(state, std::move(body));
                                  }));
}

}  // namespace sorvani::compose
