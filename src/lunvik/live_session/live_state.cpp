/*
 * Starts the change watch at zero, keeping only its sending half.
 */
#include "lunvik/live_session/live_state.h"

namespace sorvani::live_session {

LiveState::LiveState() : changes(async::make_watch<std::uint64_t>(0).first) {}

}  // namespace sorvani::live_session
