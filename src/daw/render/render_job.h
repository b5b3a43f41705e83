#pragma once
// The blocking body of one requested render: the project render into the
// revision folder, the margins of the project's keltra targets against its
// bounces, then the rendered session's copy and render.json. render.json
// is written last, so a revision with a report is a finished one; a report
// or session copy that cannot be written fails the render.

#include <filesystem>

#include "base/error/error.h"
#include "daw/render/project_render.h"
#include "records/render_keep.h"
#include "records/render_report.h"
#include "records/owned_session.h"

namespace sorvani::render {

struct RenderJob {
  OwnedSession session;               // a copy, as it was when the render was asked for
  std::filesystem::path folder;       // <project>/bounces/<revision>
  std::filesystem::path project_dir;  // its keltra folder holds the targets
  BounceKeep keep = BounceKeep::master;
};

Result<RenderReport> run_render_job(const RenderJob& job, const RenderProgress& progress,
                                    const ProjectRenderOptions& options = {});

}  // namespace sorvani::render
