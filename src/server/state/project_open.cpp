#include "server/state/project_open.h"

#include <optional>

#include "daw/project/session_store.h"

namespace sorvani::server {

boost::asio::awaitable<void> prepare_open_project(std::shared_ptr<AppState> state) {
  std::optional<project::Project> open = co_await state->project->snapshot();
  if (!open) co_return;
  for (const ProjectOpenHook hook : state->project_open_hooks) hook(state, *open);
}

}  // namespace sorvani::server
