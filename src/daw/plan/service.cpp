/*
 * Wraps compiling and rendering for their callers: it loads the tag graph for the one and turns
 * exceptions of the other into ordinary failures.
 */
#include "daw/plan/service.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "records/session.h"
#include "records/tag_graph.h"
#include "studio/tags/graph_store.h"

namespace sorvani::plan {

PlanCheck check_plan(const std::filesystem::path& project_dir, const Session& session,
                     std::string_view source) {
  const std::optional<Graph> graph = tags::load_tag_graph(project_dir);
  // Without a graph compile_plan gets a null pointer; a loaded graph lives only until this
  // function returns.
  return compile_plan(source, session, graph ? &*graph : nullptr);
}

Result<json::Value> render_plan(PlanRenderJob job) {
  try {
    return render_plan_passes(std::move(job));
  } catch (const std::exception& e) {
    return fail(ErrorKind::internal, std::string("plan render panicked: ") + e.what());
  } catch (...) {
    return fail(ErrorKind::internal, "plan render panicked: unknown exception");
  }
}

}  // namespace sorvani::plan
