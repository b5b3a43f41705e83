#pragma once
// The module list: every subsystem of the studio, its state, its routes,
// the work it starts with the studio and what it does when a project
// opens, in one place. A subsystem is added here (one entry in modules.cpp)
// and as one dependency in this folder's CMakeLists.txt; nothing else that
// is shared changes.
//
// The kernel router carries the kernel's routes (/api/..., the /ws status
// channel) behind the pairing token and one CORS layer; under `serve` it is
// the whole server. The app router carries the browser API (/api/app/...,
// /api/assist/..., /media/...) behind the app's token check (401 with the
// JSON error before any body is read), and serves the browser interface
// for every other path. The studio merges both.

#include <memory>
#include <span>
#include <string_view>

#include "base/error/error.h"
#include "base/http/router.h"
#include "server/kernel/kernel_state.h"
#include "server/state/app_state.h"

namespace sorvani::async {
class TaskHandle;
}  // namespace sorvani::async

namespace sorvani::fs {
class DocumentOwners;
}  // namespace sorvani::fs

namespace sorvani::modules {

// A subsystem of the browser API. Each part is optional.
struct AppModule {
  // Names the module where the studio reports on it (a state registered
  // twice names both modules).
  std::string_view name;
  // Registers the states the module keeps: keep_state<T> for each.
  void (*add_states)(server::AppState&) = nullptr;
  void (*add_routes)(http::Router&, std::shared_ptr<server::AppState>) = nullptr;
  // Adds the module's routes to the peer router a hosted set's guests
  // reach (over the peer transport, or on the tailnet listener); the list
  // registers it with the live session when it builds the app router.
  void (*add_peer_routes)(http::Router&, std::shared_ptr<server::AppState>) = nullptr;
  // Starts the work the module begins once the studio serves.
  async::TaskHandle (*start)(std::shared_ptr<server::AppState>) = nullptr;
  // What it does when a project has become the open one.
  server::ProjectOpenHook on_project_open = nullptr;
  // Declares the documents the module owns: each store's paths
  // (`owners.own(root, pattern, store)`), registered in the file routes'
  // registry (files::FilesState, a kernel state, under `serve` too), so the
  // file routes write a document only through its store, and the
  // owned-documents test tries each one. The stores that keep their
  // documents on disk alone.
  void (*documents)(fs::DocumentOwners&) = nullptr;
  // The stores of documents its states hold in memory as well, registered
  // in front of those above once every module's states are made. A store
  // that starts work of the studio when it saves keeps the state weakly.
  void (*own_documents)(const std::shared_ptr<server::AppState>&) = nullptr;
};

// A subsystem of the kernel router: its states, kept in the kernel's state,
// and its routes over that state. Each part is optional.
struct KernelModule {
  std::string_view name;
  void (*add_states)(kernel::KernelState&) = nullptr;
  void (*add_routes)(http::Router&, std::shared_ptr<kernel::KernelState>) = nullptr;
};

// The state T, owned by the module registering it in the studio's or the
// kernel's state: the one the start-up gave, else a new one.
template <class T, class State>
void keep_state(State& state) {
  state.subsystems.template keep<T>();
}

// The studio's modules, in the order their routes, work and project hooks
// run.
std::span<const AppModule> app_modules();

// The studio state with every module's states made and their project hooks
// gathered. Refused when two modules (or the start-up and a module that
// does not take what the start-up gave) register one state type: the
// error names the type and both.
Result<std::shared_ptr<server::AppState>> make_app_state(
    server::AppStateOptions options, std::span<const AppModule> modules = app_modules());

// The kernel's modules, in the order their routes are added.
std::span<const KernelModule> kernel_modules();

// The kernel state with every kernel module's states made (from what the
// start-up gave in `options.subsystems`, else their own defaults). Refused
// like make_app_state when two modules register one state type.
Result<std::shared_ptr<kernel::KernelState>> make_kernel_state(
    kernel::KernelOptions options, std::span<const KernelModule> modules = kernel_modules());

http::Router build_kernel_router(std::shared_ptr<kernel::KernelState> state,
                                 std::span<const KernelModule> modules = kernel_modules());

http::Router build_app_router(std::shared_ptr<server::AppState> state,
                              std::span<const AppModule> modules = app_modules());

// Starts the work each module begins once the studio serves (the
// reference's warm-up); nobody waits for it.
void start_app_work(std::shared_ptr<server::AppState> state,
                    std::span<const AppModule> modules = app_modules());

}  // namespace sorvani::modules
