#pragma once
// Stand-in for the live-session restore: live sessions between studios are
// not part of this build, so there is never a session to resume and the
// live-session slot of the state stays empty.

#include <memory>

#include "server/state/app_state.h"

namespace sorvani::app::services {

void start_resume_live_session_task(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::app::services
