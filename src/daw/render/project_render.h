#pragma once
// The offline render of a whole project into a revision folder: every
// track voice rendered on worker threads block by block, summed into its
// bus, each bus and the master through their chains, master.wav and one
// bounce per bus (and per track on request) streamed to disk as 32-bit
// float stereo WAV, the master followed by a loudness meter and the frame
// curves (frames.json), every bounce measured. The report comes back
// without margins.
//
// The bytes written depend on the session alone: not on the number of
// worker threads, nor on the run.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "base/error/error.h"
#include "records/render_keep.h"
#include "records/render_report.h"
#include "records/session_fwd.h"

namespace sorvani::render {

// Called with the fraction done, from 0 to 1: at most every 250 ms while
// blocks render (up to 0.8), then 0.85 after frames.json and 1.0 after
// measuring.
using RenderProgress = std::function<void(double fraction)>;

struct ProjectRenderOptions {
  // Worker threads; 0: one per processor (at most 16).
  std::size_t threads = 0;
};

Result<RenderReport> render_project(const Session& session, const std::filesystem::path& folder,
                                    BounceKeep keep, const RenderProgress& progress,
                                    const ProjectRenderOptions& options = {});

// The bounces a render writes, in the order they are measured and
// reported: the master, every bus, then (keeping all) every track.
struct PlannedBounce {
  std::string kind;
  std::string id;
  std::string name;
  std::string file;  // name inside the revision folder
  bool keep = true;
};
std::vector<PlannedBounce> planned_bounces(const Session& session, BounceKeep keep);

// The longest render a bounce file can hold: 4 GiB of 32-bit stereo.
std::uint64_t max_render_frames();

}  // namespace sorvani::render
