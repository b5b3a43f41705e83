#include "graph/routes/graph_routes.h"

#include <functional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "graph/cut.h"
#include "graph/report.h"
#include "records/graph_bodies.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::graph {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using kernel::KernelState;

// The reply is built while the graph's lock is held, so its parts agree
// with each other; the lock is let go before the reply is sent.
awaitable<Response> graph_report(std::shared_ptr<KernelState> state) {
  std::string text;
  // Named first: g++ 12 mishandles a lambda temporary inside co_await.
  std::function<void(const RuntimeGraph&)> look = [&text](const RuntimeGraph& graph) {
    text = write_graph_report(graph);
  };
  co_await state->subsystems.get<GraphState>().runtime->read(std::move(look));
  co_return http::json_reply(std::move(text));
}

// Only the copy of what the cut needs is made under the graph's lock; the
// cut, whose cost grows with the graph, runs on the blocking pool with the
// lock let go, so recorders are not held up by it.
awaitable<Response> accountability(std::shared_ptr<KernelState> state,
                                   AccountabilityRequest body) {
  auto inputs = std::make_shared<CutInputs>();
  std::function<void(const RuntimeGraph&)> look = [&inputs, &body](const RuntimeGraph& graph) {
    *inputs = copy_cut_inputs(graph, body.outcome);
  };
  co_await state->subsystems.get<GraphState>().runtime->read(std::move(look));
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto cut = [inputs, outcome = body.outcome] {
    return write_accountability_reply(account_for(*inputs, outcome));
  };
  auto text = co_await async::spawn_blocking(std::move(cut));
  if (!text) co_return http::json_error(500, text.error().one_line());
  co_return http::json_reply(std::move(text).value());
}

}  // namespace

void add_graph_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.get("/api/graph", [state](Request&) { return graph_report(state); });
  router.post("/api/accountability",
              http::json_endpoint<AccountabilityRequest>(
                  read_accountability_request_body, [state](Request&, AccountabilityRequest body) {
                    return accountability(state, std::move(body));
                  }));
}

}  // namespace sorvani::graph
