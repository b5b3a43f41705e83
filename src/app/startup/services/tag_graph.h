#pragma once
// The project's tag graph as the start-up needs it: whether a saved graph
// exists (read for real), and the follow-up task that builds a missing one.
// Building (ruvo over the project's parts) is not part of this build: the
// stand-in task starts nothing and writes nothing.

#include <filesystem>
#include <memory>
#include <optional>

#include "server/state/app_state.h"
#include "records/tag_graph.h"

namespace sorvani::app::services {

// <project>/.sorvani/tags/graph.json, or none when it is missing, cannot be
// read or does not read as a graph. Never fails.
std::optional<Graph> load_tag_graph(const std::filesystem::path& project_dir);

void start_tag_build_task(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::app::services
