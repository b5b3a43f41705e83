/*
 * Carries one render from the session to its saved records, going on only while nothing has
 * failed, and turns the first failure into the job's error.
 */
#include "daw/render/render_job.h"

#include "base/fs/fs.h"
#include "daw/project/documents.h"
#include "daw/render/margins.h"

namespace sorvani::render {

Result<RenderReport> run_render_job(const RenderJob& job, const RenderProgress& progress,
                                    const ProjectRenderOptions& options) {
  auto rendered = render_project(*job.session, job.folder, job.keep, progress, options);
  // The writers of the bounces name them by their whole path; the
  // producer knows them in the project.
  if (!rendered) {
    return fs::save_failure(job.project_dir, job.folder, std::move(rendered).error(),
                            fs::FileUse::write);
  }
  RenderReport report = std::move(rendered).value();
  // Set before the report is saved, so render.json and the returned report hold the same margins.
  report.margins = evaluate_margins(job.project_dir / "keltra", report.bounces);
  // A store answers with a failure or with nothing, so a true value here means the save failed,
  // the reverse of the test on the render above.
  if (auto failed = project::session_copy_store().save(job.folder / "session.json", *job.session)) {
    return fs::save_failure(job.project_dir, job.folder / "session.json", Error(failed->message),
                            fs::FileUse::write);
  }
  if (auto failed = project::render_report_store().save(job.folder / "render.json", report)) {
    return fs::save_failure(job.project_dir, job.folder / "render.json", Error(failed->message),
                            fs::FileUse::write);
  }
  return report;
}

}  // namespace sorvani::render
