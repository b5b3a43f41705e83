#pragma once
// The render's use cases, each once: the start route and the tests call
// them. A render of the open project is planned while its
// caller holds the render's flag (RenderState::try_begin), so no other
// render takes the same revision, then renders on a thread that may block.

#include <filesystem>
#include <string>

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "daw/render/render_job.h"
#include "graph/graph_fwd.h"
#include "graph/runtime_graph.h"
#include "records/render_keep.h"
#include "records/render_report.h"

namespace sorvani::project {
struct Project;
}  // namespace sorvani::project

namespace sorvani::render {

// One render to run: the job and the names it is told by.
struct PlannedRender {
  RenderJob job;
  std::string revision;      // "r0007": the folder under bounces/
  std::string project_name;  // as the runtime graph records the render
};

// The render of `open` (its session copied as it is now) into the next
// revision folder of its bounces.
PlannedRender plan_render(const project::Project& open, BounceKeep keep);

// The render's blocking work: the revision rendered, measured and reported
// (run_render_job), then the project's older bounces thinned out
// (prune_bounces). Anything thrown is the failure "render panicked: ...".
Result<RenderReport> render_revision(const RenderJob& job, const RenderProgress& progress);

// A finished render recorded in the kernel's runtime graph
// (record_render_in_graph) through the one writer of runtime.json; gives
// the graph's changes for the browsers once the save that covers the
// recording has finished, so the caller tells them only what the record
// holds.
boost::asio::awaitable<std::vector<graph::GraphDelta>> record_render(graph::RuntimeStore& runtime,
                                                                    const std::string& project,
                                                                    const RenderReport& report);

}  // namespace sorvani::render
