#pragma once
// What the start-up plugs into the studio for subsystems this build does
// not carry yet. Each slot goes when its subsystem lands with a service of
// its own and its jobs run under run_job (jobs.h).
//
// The long work runs on the blocking pool, gets copies of what it needs and
// may throw: the job turns that into a failure. An empty slot means the
// subsystem is not part of this build, and the job says so.

#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani {
struct Reference;
}

namespace sorvani::server {

struct AppState;

// Runs after a project became the open one (the example plan, then the
// arrangement or tag-graph job it is due). The start-up supplies it, so the
// routes that open projects need not depend on the start-up; an empty hook
// prepares nothing.
using PrepareProjectHook =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState> state)>;

// What the arrangement work gives back (arrange_outcome.h): only the job
// that runs it and the start-up that fills the slot read it.
struct ArrangeOutcome;

struct StudioWork {
  // Arranges the project in `dir` from its stems: keeps the old
  // session.json as session.before-arrange.json and gives the new session
  // back for the store to save.
  std::function<Result<ArrangeOutcome>(const std::filesystem::path& dir, const Session& session)>
      arrange;
  PrepareProjectHook prepare_open_project;
};

}  // namespace sorvani::server
