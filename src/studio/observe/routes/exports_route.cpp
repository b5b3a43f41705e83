// GET /api/exports: the renders observed since the daemon started, oldest
// first, at most the last 500.

#include <string>
#include <utility>

#include "server/kernel/kernel_state.h"
#include "studio/observe/observe_state.h"
#include "studio/observe/routes/observe_routes.h"

namespace sorvani::observe {
namespace {

using boost::asio::awaitable;

// Written while the history is locked, so no observation lands halfway
// through one reply.
awaitable<http::Response> list_exports(std::shared_ptr<kernel::KernelState> state) {
  std::string text = "[";
  {
    auto exports = co_await state->subsystems.get<ObserveState>().exports.lock();
    for (const ExportEvent& event : exports->history) {
      if (text.size() > 1) text += ',';
      text += write_export_event(event);
    }
  }
  text += ']';
  co_return http::json_reply(std::move(text));
}

}  // namespace

void add_observe_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state) {
  router.get("/api/exports", [state](http::Request&) { return list_exports(state); });
}

}  // namespace sorvani::observe
