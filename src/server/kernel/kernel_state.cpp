#include "server/kernel/kernel_state.h"

#include <utility>

#include "base/fs/beneath.h"
#include "base/http/token.h"
#include "server/kernel/bearer.h"
#include "server/kernel/events.h"

namespace sorvani::kernel {

KernelState::KernelState(KernelOptions options)
    : token(std::move(options.token)),
      root(std::move(options.root)),
      guarded_root(std::make_unique<const fs::GuardedRoot>(fs::guard_beneath(root, "projects"))),
      events(std::make_shared<EventChannel>(
          EventChannel{async::make_broadcast<WsMessage>(options.event_capacity).first})),
      subsystems(std::move(options.subsystems)) {}

KernelState::~KernelState() = default;

std::shared_ptr<KernelState> make_kernel_state(KernelOptions options) {
  return std::make_shared<KernelState>(std::move(options));
}

EventReceiver subscribe_events(const KernelState& state) { return state.events->sender.subscribe(); }

bool check_kernel_bearer(const http::Headers& headers, std::string_view token) {
  return http::bearer_matches(headers, token);
}

http::Response unauthorized_response() {
  return http::json_reply(
      R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})",
      401);
}

void publish(KernelState& state, WsMessage message) { state.events->sender.send(std::move(message)); }

void publish_studio_event(KernelState& state, json::Value event) {
  publish(state, AppMessage{std::move(event)});
}

}  // namespace sorvani::kernel
