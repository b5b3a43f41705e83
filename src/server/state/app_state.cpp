/*
 * Builds the studio state from its options and ties the session store to the kernel's event
 * channel, so that saving a session or opening a project is published as a studio event.
 */
#include "server/state/app_state.h"

#include <utility>

#include "daw/project/session_store.h"
#include "server/kernel/kernel_state.h"
#include "server/state/helpers.h"

namespace sorvani::server {
namespace {

// The store tells the browsers through the kernel's event channel, which
// outlives it (the state holds the kernel).
std::shared_ptr<project::SessionStore> make_session_store(
    const std::shared_ptr<kernel::KernelState>& kernel,
    std::shared_ptr<project::Project> open) {
  // The callbacks hold the kernel weakly and lock it for each event; once it is gone, the event is
  // dropped.
  std::weak_ptr<kernel::KernelState> events = kernel;
  project::StoreEvents tell;
  tell.session_saved = [events] {
    if (auto k = events.lock()) kernel::publish_studio_event(*k, studio_event("session"));
  };
  tell.project_opened = [events](const std::string& name) {
    json::Value::Object members;
    members.emplace("name", json::Value(name));
    if (auto k = events.lock()) {
      kernel::publish_studio_event(*k, studio_event("project", std::move(members)));
    }
  };
  std::optional<project::Project> first;
  // The project is moved out of the shared object, so other holders of that pointer must not rely
  // on its contents afterwards.
  if (open) first = std::move(*open);
  return std::make_shared<project::SessionStore>(std::move(tell), std::move(first));
}

}  // namespace

// Members are initialised in declaration order: home must come before projects_dir and kernel
// before project, which read the members because the options are already moved from.
AppState::AppState(AppStateOptions options)
    : home(std::move(options.home)),
      projects_dir(home / "projects"),
      kernel(std::move(options.kernel)),
      executor(std::move(options.executor)),
      project(make_session_store(kernel, std::move(options.project))),
      subsystems(std::move(options.subsystems)),
      shutdown(std::move(options.shutdown)) {}

AppState::~AppState() = default;

std::shared_ptr<AppState> make_app_state(AppStateOptions options) {
  return std::make_shared<AppState>(std::move(options));
}

}  // namespace sorvani::server
