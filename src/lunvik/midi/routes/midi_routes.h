#pragma once
// The MIDI output on the browser API: GET and PUT /api/app/midi.

#include <memory>

namespace sorvani::http {
class Router;
}
namespace sorvani::server {
struct AppState;
}

namespace sorvani::midi {

void add_midi_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// The module list's maker of the MIDI state (a shared MidiOut in the
// studio state): the start-up makes it first (start_midi_out over the
// home); a studio state without one (tests) gets one over the backend the
// environment chooses.
void make_midi_states(server::AppState& state);

}  // namespace sorvani::midi
