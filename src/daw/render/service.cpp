/*
 * Takes one render from its plan, through the blocking work, to its entry in the runtime graph.
 * The three steps share no state here: the plan hands on the job and its names, the blocking step
 * gives a report, and that report feeds the recording.
 */
#include "daw/render/service.h"

#include <exception>
#include <functional>
#include <utility>

#include "daw/files/file_tree.h"
#include "daw/project/folders.h"
#include "daw/project/session_store.h"
#include "daw/render/graph_record.h"
#include "daw/render/prune.h"
#include "graph/runtime_store.h"

namespace sorvani::render {

PlannedRender plan_render(const project::Project& open, BounceKeep keep) {
  PlannedRender planned;
  planned.revision = files::next_revision_name(project::bounces_dir(open.dir));
  planned.project_name = open.name;
  // The folder's last part must stay equal to `revision`, since later readers find the render's
  // files by that name.
  planned.job.folder = project::bounces_dir(open.dir) / planned.revision;
  planned.job.project_dir = open.dir;
  planned.job.session = open.session;
  planned.job.keep = keep;
  return planned;
}

Result<RenderReport> render_revision(const RenderJob& job, const RenderProgress& progress) {
  try {
    auto report = run_render_job(job, progress);
    // Pruning waits for a report, so a failed render thins out no older bounces.
    if (report) prune_bounces(job.project_dir);
    return report;
  } catch (const std::exception& e) {
    return fail(std::string("render panicked: ") + e.what());
  } catch (...) {
    return fail("render panicked: unknown exception");
  }
}

// The change holds `project` and `report` by reference, so both must live until the awaited call
// has finished.
boost::asio::awaitable<std::vector<graph::GraphDelta>> record_render(graph::RuntimeStore& runtime,
                                                                    const std::string& project,
                                                                    const RenderReport& report) {
  // Named first: g++ 12 mishandles a lambda temporary inside co_await.
  std::function<void(graph::RuntimeGraph&)> change = [&](graph::RuntimeGraph& graph) {
    record_render_in_graph(graph, project, report);
  };
  co_return co_await runtime.change(std::move(change));
}

}  // namespace sorvani::render
