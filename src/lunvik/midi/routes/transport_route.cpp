/*
 * Takes the browser's transport, refuses a bad one with 422, stores a good one and answers with
 * the resulting status. The order matters: midi_reschedule reads the stored transport, and the
 * status reads the clock that the reschedule sets.
 */
#include "lunvik/midi/routes/transport_route.h"

#include <cmath>
#include <utility>

#include "base/json/value.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/routes/status.h"
#include "records/live_bodies.h"
#include "server/state/app_state.h"
#include "server/state/helpers.h"

namespace sorvani::midi {

std::optional<std::string_view> transport_refusal(bool playing, std::optional<double> bar,
                                                  std::optional<std::int64_t> at_ms) {
  // A stopped transport keeps neither bar nor time: nothing else matters.
  if (!playing) return std::nullopt;
  // Written as !(bar >= 1) so that not-a-number is refused too; a bar of 0.5 gets this text, not
  // the range one.
  if (!bar || !at_ms || !(*bar >= 1)) return kPlayingNeedsBar;
  // Both ends are allowed: bar 1000000 passes, 1000000.5 does not.
  if (!(*bar <= kLastBar) || *at_ms < 0 || *at_ms > kLastTransportMs) return kTransportOutOfRange;
  return std::nullopt;
}

namespace {

boost::asio::awaitable<http::Response> handle_transport(std::shared_ptr<server::AppState> state,
                                                        TransportBody body) {
  if (std::optional<std::string_view> refused =
          transport_refusal(body.playing, body.bar, body.at_ms)) {
    co_return server::json_error(422, *refused);
  }
  MidiOut& out = midi_out_of(*state);
  MidiTransport transport;
  transport.playing = body.playing;
  // The dereferences rely on transport_refusal having found both values; a stopped transport keeps
  // the defaults, whatever the body carried.
  if (body.playing) {
    transport.bar = *body.bar;
    transport.at_ms = *body.at_ms;
  }
  out.transport.set(transport);
  co_await midi_reschedule(state);
  json::Value status = co_await midi_status_json(state);
  co_return http::json_reply(json::write_value_compact(status));
}

}  // namespace

http::Endpoint midi_transport_handler(std::shared_ptr<server::AppState> state) {
  return http::json_endpoint<TransportBody>(
      read_transport_body, [state](http::Request&, TransportBody body) {
        return handle_transport(state, std::move(body));
      });
}

}  // namespace sorvani::midi
