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

namespace sorvani::server {

struct AppState;

// Runs after a project became the open one (the example plan, then the
// arrangement or tag-graph job it is due). The start-up supplies it, so the
// routes that open projects need not depend on the start-up; an empty hook
// prepares nothing.
using PrepareProjectHook =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState> state)>;

struct StudioWork {
  PrepareProjectHook prepare_open_project;
};

}  // namespace sorvani::server
