#include "lunvik/live_session/live_session_state.h"

namespace sorvani::live_session {

LiveState::LiveState()
    : changes(async::make_watch<std::uint64_t>(0).first),
      revocations(async::make_watch<std::uint64_t>(0).first) {}

void store_session(LiveState& state, LiveWriteGuard& held, LiveSession session) {
  session.generation = ++state.last_generation;
  held->reset();  // the old session's tasks go before the new one is in place
  held->emplace(std::move(session));
}

}  // namespace sorvani::live_session
