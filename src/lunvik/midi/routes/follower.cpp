// The MIDI follower: one task for the life of the studio that reschedules
// the MIDI output whenever the live session or the open set changes.
#include <memory>
#include <variant>

#include "base/async/broadcast.h"
#include "lunvik/midi/routes/midi_routes.h"
#include "lunvik/midi/routes/status.h"
#include "lunvik/midi/schedule.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "server/state/app_state.h"
#include "server/state/jobs.h"

namespace sorvani::midi {
namespace {

using boost::asio::awaitable;

bool message_changes_what_plays(const kernel::WsMessage& message) {
  const auto* app = std::get_if<kernel::AppMessage>(&message);
  return app && changes_what_plays(app->event);
}

awaitable<void> midi_follow_task(std::shared_ptr<server::AppState> state,
                                 kernel::EventReceiver events) {
  for (;;) {
    async::Received<kernel::WsMessage> received = co_await events.recv();
    switch (received.status) {
      case async::RecvStatus::closed:
        co_return;
      case async::RecvStatus::lagged:
        // Whatever was lost, one reschedule catches up with it.
        co_await midi_reschedule(state);
        break;
      case async::RecvStatus::value:
        if (message_changes_what_plays(*received.value)) co_await midi_reschedule(state);
        break;
      case async::RecvStatus::empty:
        break;
    }
  }
}

}  // namespace

async::TaskHandle start_midi_follow_task(std::shared_ptr<server::AppState> state) {
  // Subscribed here, before the task first runs: no event sent after the
  // start goes unseen.
  kernel::EventReceiver events = kernel::subscribe_events(*state->kernel);
  auto follow = [state, events = std::move(events)]() mutable {
    return midi_follow_task(state, std::move(events));
  };
  return server::spawn_studio_task(*state, "midi follower", std::move(follow));
}

}  // namespace sorvani::midi
