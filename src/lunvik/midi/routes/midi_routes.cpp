/*
 * Serves the MIDI settings and wires up the transport and preview handlers. A PUT is checked
 * first, then put in force through change_settings, then followed by a reschedule, and it answers
 * with the same status JSON as a GET. Settings that arrive as a file write take another path: the
 * owner registered here gets a callback that starts the reschedule as a task of its own.
 */
#include "lunvik/midi/routes/midi_routes.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <utility>

#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/http/router.h"
#include "base/log/log.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/routes/preview_route.h"
#include "lunvik/midi/routes/status.h"
#include "lunvik/midi/routes/transport_route.h"
#include "lunvik/midi/service.h"
#include "lunvik/midi/settings_store.h"
#include "server/state/app_state.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::midi {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using State = std::shared_ptr<server::AppState>;

// How long a port change is given before the reply reads the thread's
// state: it closes the old port and opens the new one meanwhile.
constexpr auto kPortSwitchPause = std::chrono::milliseconds(150);

awaitable<Response> status_reply(State state) {
  json::Value reply = co_await midi_status_json(std::move(state));
  co_return http::json_reply(json::write_value_compact(reply));
}

awaitable<Response> handle_status(State state, Request&) {
  co_return co_await status_reply(std::move(state));
}

// A failed listing reads like an empty one, since both end in "none". With A and B listed, the
// text ends in "outputs here: A, B".
std::string port_refusal(const std::string& port, const Result<std::vector<std::string>>& listed) {
  std::string names;
  if (listed) {
    for (const std::string& name : *listed) names += (names.empty() ? "" : ", ") + name;
  }
  if (names.empty()) names = "none";
  return "there is no MIDI output " + port + "; outputs here: " + names;
}

// Suspends the coroutine rather than blocking its thread, so the executor can run other work
// meanwhile.
awaitable<void> pause(std::chrono::milliseconds length) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Both checks come before change_settings, so a refused request leaves the settings in force as
// they were.
awaitable<Response> put_settings(State state, Settings settings) {
  if (std::string problem = midi_range_problem(settings.map); !problem.empty()) {
    co_return http::json_error(422, problem);
  }
  // Settings that name no port are valid and skip the lookup. A named port must match a listed
  // output exactly, and a listing that fails counts as not found.
  if (settings.port) {
    Result<std::vector<std::string>> listed = co_await list_midi_outputs(state);
    const bool found =
        listed && std::find(listed->begin(), listed->end(), *settings.port) != listed->end();
    if (!found) co_return http::json_error(422, port_refusal(*settings.port, listed));
  }
  const SettingsChange change = change_settings(midi_out_of(*state), std::move(settings));
  if (change.port_changed) co_await pause(kPortSwitchPause);
  // Runs before the outcome of the save is looked at: when saving fails, the output is still
  // rescheduled and the client gets the error afterwards.
  co_await midi_reschedule(state);
  if (!change.saved) {
    const std::string& failure = change.saved.error().message;
    co_return http::json_error(http::status_of(fs::told_failure_kind(failure)),
                               std::string(kSettingsNotSaved) + failure);
  }
  co_return co_await status_reply(std::move(state));
}

}  // namespace

void own_midi_settings_file(fs::DocumentOwners& owners, const std::shared_ptr<server::AppState>& state) {
  // The callback holds the studio weakly, so registering it does not keep the studio alive. Once
  // the studio is gone, the callback does nothing.
  std::weak_ptr<server::AppState> studio = state;
  auto reschedule = [studio] {
    std::shared_ptr<server::AppState> state = studio.lock();
    if (!state) return;
    // The callback is a plain function and cannot await, so the reschedule is spawned. The task's
    // own capture keeps the state alive while it runs.
    server::spawn_studio_task(*state, "midi reschedule", [state] { return midi_reschedule(state); });
  };
  own_midi_settings(owners, state->subsystems.share<MidiOut>(), std::move(reschedule));
}

void add_midi_routes(http::Router& router, std::shared_ptr<server::AppState> state) {
  router.get("/api/app/midi", server::with_state(state, handle_status));
  router.put("/api/app/midi",
             http::json_endpoint<Settings>(
                 [](std::string_view body) { return read_midi_settings_body(body); },
                 [state](Request&, Settings settings) {
                   return put_settings(state, std::move(settings));
                 }));
  router.post("/api/app/midi/transport", midi_transport_handler(state));
  router.get("/api/app/midi/preview", midi_preview_handler(state));
}


}  // namespace sorvani::midi
