#pragma once
// The studio's shared state: built once by the start-up, held by every app
// handler and every spawned job through a shared_ptr, so it lives until the
// last holder has ended.
//
// Each subsystem keeps its own state object, and this holds it by pointer to
// a type declared here only by name: adding a subsystem adds one line here
// and recompiles only the routes that use it. The open project belongs to
// its session store, the one writer of session.json; the pairing token and
// the studio event sender live in the kernel's state. Busy flags are
// atomics changed only by exchange, so a test and a set are one step.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"

namespace sorvani::kernel {
struct KernelState;
}
namespace sorvani::project {
class SessionStore;
struct Project;
}  // namespace sorvani::project
namespace sorvani::assist {
struct Assistant;
}
namespace sorvani::render {
class RenderState;
}
namespace sorvani::pad {
struct PadState;
}

namespace sorvani::server {

using Path = std::filesystem::path;

// Long work of subsystems that plug into the spawned jobs (work.h).
struct StudioWork;

// Ends the process once a quit was accepted; the start-up supplies it.
using ShutdownHook = std::function<void()>;

struct AppState;

// Runs after a project became the open one (the example plan, then the
// arrangement or tag-graph job it is due). The start-up supplies it, so the
// routes that open projects need not depend on the start-up; an empty hook
// prepares nothing.
using PrepareProjectHook =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState> state)>;

struct AppStateOptions {
  Path home;
  std::shared_ptr<kernel::KernelState> kernel;
  // Where the studio's jobs run: the runtime's worker executor.
  boost::asio::any_io_executor executor;
  // The project open at start; none when no project is open.
  std::shared_ptr<project::Project> project;
  std::shared_ptr<assist::Assistant> assistant;  // an empty table when null
  std::shared_ptr<const StudioWork> work;  // nothing plugged in when null
  ShutdownHook shutdown;
  PrepareProjectHook prepare_open_project;
};

struct AppState {
  explicit AppState(AppStateOptions options);
  ~AppState();

  Path home;
  Path projects_dir;  // <home>/projects
  std::shared_ptr<kernel::KernelState> kernel;
  boost::asio::any_io_executor executor;
  // The open project and the one writer of its session.json.
  std::shared_ptr<project::SessionStore> project;
  std::shared_ptr<assist::Assistant> assistant;
  std::shared_ptr<pad::PadState> pad;  // never null

  // Whether a render runs, and how far it has come.
  std::shared_ptr<render::RenderState> render;
  std::atomic<bool> arranging{false};
  // Set by the first quit job that gets to end the studio.
  std::atomic<bool> ending{false};

  std::shared_ptr<const StudioWork> work;  // never null
  ShutdownHook shutdown;
  PrepareProjectHook prepare_open_project;
};

std::shared_ptr<AppState> make_app_state(AppStateOptions options);

}  // namespace sorvani::server
