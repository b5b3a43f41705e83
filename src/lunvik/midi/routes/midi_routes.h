#pragma once
// The MIDI output on the browser API: GET and PUT /api/app/midi, POST
// /api/app/midi/transport and GET /api/app/midi/preview; and the follower
// that keeps the output in step with the live session and the open set.

#include <memory>

#include "base/async/task.h"

namespace sorvani::fs {
class DocumentOwners;
}
namespace sorvani::http {
class Router;
}
namespace sorvani::server {
struct AppState;
}

namespace sorvani::midi {

void add_midi_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// Makes the studio's MIDI settings in force the owner of midi.json for the
// file routes (own_midi_settings): a settings file written through them
// applies at once, as a PUT of /api/app/midi does, and what plays is
// rescheduled.
void own_midi_settings_file(fs::DocumentOwners& owners, const std::shared_ptr<server::AppState>& state);

// Starts the follower: subscribed to the studio events at once, it
// reschedules the output on every {"kind": "live"} or {"kind": "set"} (and
// once when it fell behind the channel) until the channel closes. The
// module list starts it once the studio serves.
async::TaskHandle start_midi_follow_task(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::midi
