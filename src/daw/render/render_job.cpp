#include "daw/render/render_job.h"

#include "base/fs/fs.h"
#include "daw/render/margins.h"

namespace sorvani::render {

Result<RenderReport> run_render_job(const RenderJob& job, const RenderProgress& progress,
                                    const ProjectRenderOptions& options) {
  auto rendered = render_project(job.session, job.folder, job.keep, progress, options);
  if (!rendered) return rendered;
  RenderReport report = std::move(rendered).value();
  report.margins = evaluate_margins(job.project_dir / "keltra", report.bounces);
  if (Status s = fs::write_file_atomic(job.folder / "session.json", write_json_compact(job.session)); !s) {
    return s.error().context("could not write the session beside the render");
  }
  if (Status s = fs::write_file_atomic(job.folder / "render.json", write_json_pretty(report)); !s) {
    return s.error().context("could not write render.json");
  }
  return report;
}

}  // namespace sorvani::render
