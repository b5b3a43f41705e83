#pragma once
// The MIDI status reply and the reschedule the routes share.
//
// midi_status_json: {"error", "map", "open", "playing", "port", "ports",
// "ports_error", "sent"} in that order; the ports are listed afresh on the
// blocking pool. Never fails: a failure to list becomes "ports_error".
//
// midi_reschedule: recomputes what the "midi-out" thread plays from the
// clock in force (the live session's record, else the browser's
// transport) and the open set, and hands it one schedule or the stop bytes.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/midi/midi_fwd.h"

namespace sorvani::server {
struct AppState;
}

namespace sorvani::midi {

boost::asio::awaitable<json::Value> midi_status_json(std::shared_ptr<server::AppState> state);

// The output ports, listed on the blocking pool; failure: the text to show.
boost::asio::awaitable<Result<std::vector<std::string>>> list_midi_outputs(
    std::shared_ptr<server::AppState> state);

boost::asio::awaitable<void> midi_reschedule(std::shared_ptr<server::AppState> state);

// The MIDI output of the studio state.
MidiOut& midi_out_of(server::AppState& state);

}  // namespace sorvani::midi
