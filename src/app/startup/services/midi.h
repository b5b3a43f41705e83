#pragma once
// Stand-in for the MIDI follower: the task that reschedules the MIDI output
// on live-set events ends at once, so the output follows only the settings
// route (which stops what plays).

#include <memory>

#include "server/state/app_state.h"

namespace sorvani::app::services {

void start_midi_follow_task(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::app::services
