#include "daw/render/render_job.h"

#include "daw/project/documents.h"
#include "daw/render/margins.h"

namespace sorvani::render {

Result<RenderReport> run_render_job(const RenderJob& job, const RenderProgress& progress,
                                    const ProjectRenderOptions& options) {
  auto rendered = render_project(*job.session, job.folder, job.keep, progress, options);
  if (!rendered) return rendered;
  RenderReport report = std::move(rendered).value();
  report.margins = evaluate_margins(job.project_dir / "keltra", report.bounces);
  if (auto failed = project::session_copy_store().save(job.folder / "session.json", *job.session)) {
    return Error(failed->message).context("could not write the session beside the render");
  }
  if (auto failed = project::render_report_store().save(job.folder / "render.json", report)) {
    return Error(failed->message).context("could not write render.json");
  }
  return report;
}

}  // namespace sorvani::render
