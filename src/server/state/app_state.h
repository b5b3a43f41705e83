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
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"

namespace sorvani::kernel {
struct KernelState;
}
namespace sorvani::fs {
class DocumentOwners;
}
namespace sorvani::project {
class SessionStore;
struct Project;
}  // namespace sorvani::project
namespace sorvani::server {

// The states of the subsystems, each made once by the module list before
// the first request and found by its type: a subsystem added to the list
// needs no member here, so adding one recompiles only its own routes.
class SubsystemStates {
 public:
  template <class T>
  void add(std::shared_ptr<T> state) {
    slots_.push_back({key<T>(), std::move(state)});
  }

  // The subsystem's state. Asking for one the module list did not make is
  // a fault of the build, not of a request.
  template <class T>
  T& get() const {
    return *share<T>();
  }

  // The same, held: for work that may outlive the request that started it.
  template <class T>
  std::shared_ptr<T> share() const {
    if (std::shared_ptr<T> state = find<T>()) return state;
    throw std::logic_error("a subsystem's state is missing from the module list");
  }

  // Null when no state of that type was made.
  template <class T>
  std::shared_ptr<T> find() const {
    for (const Slot& slot : slots_) {
      if (slot.key == key<T>()) return std::static_pointer_cast<T>(slot.state);
    }
    return nullptr;
  }

 private:
  struct Slot {
    const void* key;
    std::shared_ptr<void> state;
  };
  template <class T>
  static const void* key() {
    static const char unique = 0;
    return &unique;
  }
  std::vector<Slot> slots_;
};

using Path = std::filesystem::path;

// Long work of subsystems that plug into the spawned jobs, and the hook
// run after a project opened (work.h).
struct StudioWork;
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
  // found); the module list makes the ones still missing.
  SubsystemStates subsystems;
  std::shared_ptr<const StudioWork> work;  // nothing plugged in when null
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
  // Which store owns each document the studio keeps, shared with the
  // kernel's file route (the module list fills it).
  std::shared_ptr<fs::DocumentOwners> documents;

  // Set by the first quit job that gets to end the studio.
  std::atomic<bool> ending{false};

  std::shared_ptr<const StudioWork> work;  // never null
  ShutdownHook shutdown;
};

std::shared_ptr<AppState> make_app_state(AppStateOptions options);

}  // namespace sorvani::server
