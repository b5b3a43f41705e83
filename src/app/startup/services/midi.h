#pragma once
// Stand-in for the MIDI output: the MIDI subsystem is not part of this build.
// start_midi_out gives the idle handle (commands sent to it go nowhere, as
// when the "midi-out" thread cannot start), and the follower task that would
// reschedule the output on live-set events ends at once.

#include <filesystem>
#include <memory>

#include "server/state/app_state.h"

namespace sorvani::app::services {

// The idle handle of the stand-in.
struct MidiOut {};

MidiOut start_midi_out(const std::filesystem::path& home);

void start_midi_follow_task(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::app::services
