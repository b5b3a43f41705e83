#pragma once
// The studio's shared state: built once by the start-up, held by every app
// handler and every spawned job through a shared_ptr, so it lives until the
// last holder has ended.
//
// Each subsystem keeps its own state object in `subsystems`, made by the
// module list (or by the start-up, when it needs what only the start-up
// knows) and found by its type, so adding a subsystem changes nothing
// here; the open project, which every route may read, is a member. No
// Asio here: the executor is an opaque handle
// (executor.h). The open project belongs to
// its session store, the one writer of session.json; the pairing token and
// the studio event sender live in the kernel's state. Busy flags are
// atomics changed only by exchange, so a test and a set are one step.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "server/kernel/subsystem_states.h"

namespace sorvani::kernel {
struct KernelState;
}
namespace sorvani::project {
class SessionStore;
struct Project;
}  // namespace sorvani::project
namespace sorvani::server {

// The subsystems' states, found by type (server/kernel/subsystem_states.h).
using kernel::SubsystemStates;

using Path = std::filesystem::path;

struct AppState;

// What a module does once a project has become the open one, given a copy
// of it: short work, or the start of a job of its own. The module list
// gathers the hooks in its order (project_open.h runs them).
using ProjectOpenHook = void (*)(const std::shared_ptr<AppState>& state,
                                 const project::Project& opened);
// The executor the studio's jobs run on (executor.h).
struct StudioExecutor;

// Ends the process once a quit was accepted; the start-up supplies it.
using ShutdownHook = std::function<void()>;


struct AppStateOptions {
  Path home;
  std::shared_ptr<kernel::KernelState> kernel;
  // Where the studio's jobs run: the runtime's worker executor.
  std::shared_ptr<const StudioExecutor> executor;
  // The project open at start; none when no project is open.
  std::shared_ptr<project::Project> project;
  // States the start-up makes itself (the assistant, from the keys it
  // found); the module that keeps each type takes it, and the module list
  // makes the ones still missing.
  SubsystemStates subsystems;
  ShutdownHook shutdown;
};

struct AppState {
  explicit AppState(AppStateOptions options);
  ~AppState();

  Path home;
  Path projects_dir;  // <home>/projects
  std::shared_ptr<kernel::KernelState> kernel;
  std::shared_ptr<const StudioExecutor> executor;
  // The open project and the one writer of its session.json.
  std::shared_ptr<project::SessionStore> project;
  // Every subsystem's own state (modules::make_app_state fills it).
  SubsystemStates subsystems;

  // Set by the first quit job that gets to end the studio.
  std::atomic<bool> ending{false};

  // What follows opening a project, in the module list's order.
  std::vector<ProjectOpenHook> project_open_hooks;
  ShutdownHook shutdown;
};

std::shared_ptr<AppState> make_app_state(AppStateOptions options);

}  // namespace sorvani::server
