/*
 * Gathers what the browser shows of the MIDI output into one JSON reply. The port listing is
 * awaited first and the settings, the thread's status and the clock are copied after it, so the
 * reply holds them as they stand once the ports are known. Each copy is taken separately, so a
 * change between two of them can show in only one.
 */
#include "lunvik/midi/routes/status.h"

#include <utility>

#include "base/async/blocking.h"
#include "lunvik/midi/midi_out.h"
#include "server/state/app_state.h"

namespace sorvani::midi {

using boost::asio::awaitable;

MidiOut& midi_out_of(server::AppState& state) { return state.subsystems.get<MidiOut>(); }

awaitable<Result<std::vector<std::string>>> list_midi_outputs(
    std::shared_ptr<server::AppState> state) {
  // The job holds its own reference, which keeps the backend alive while the pool lists.
  std::shared_ptr<MidiBackend> backend = midi_out_of(*state).backend;
  auto list = [backend = std::move(backend)]() { return backend->list_outputs(); };
  Result<std::vector<std::string>> listed = co_await async::spawn_blocking(std::move(list));
  co_return listed;
}

awaitable<json::Value> midi_status_json(std::shared_ptr<server::AppState> state) {
  Result<std::vector<std::string>> listed = co_await list_midi_outputs(state);
  MidiOut& out = midi_out_of(*state);
  const Settings settings = out.settings.copy();
  const OutStatus status = out.status->copy();
  // True while a schedule is in force: a playing transport with no port chosen shows false.
  const bool playing = out.clock.copy().active;

  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  json::Value ports = json::Value::array();
  if (listed) {
    for (std::string& name : *listed) ports.push_back(std::move(name));
  }
  json::Value reply = json::Value::object();
  reply["error"] = text_or_null(status.error);
  reply["map"] = to_json_value(settings.map);
  reply["open"] = text_or_null(status.open);
  reply["playing"] = playing;
  reply["port"] = text_or_null(settings.port);
  reply["ports"] = std::move(ports);
  reply["ports_error"] = listed ? json::Value(nullptr) : json::Value(listed.error().message);
  reply["sent"] = status.sent;
  co_return reply;
}

}  // namespace sorvani::midi
