#pragma once
// Hearing a compiled plan: every pass rendered offline (the session with
// the pass's changes, from its start to its end after the pre-roll),
// written as bounces/plans/<slug>/pass-<n>.wav, measured, and accounted for
// in plan.json beside them. The folder is replaced whole once every file is
// written (fs::FreshFolder). Runs on the caller's thread from start to
// end; the studio runs it on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lang/plan/plan.h"
#include "records/check_report.h"
#include "records/measurement.h"
#include "records/owned_session.h"

namespace sorvani::plan {

// Told before each pass: {"kind":"plan","name":…,"of":…,"pass":…,"state":"rendering"}.
using PlanEventSink = std::function<void(json::Value event)>;

struct PlanRenderJob {
  CompiledPlan plan;
  std::filesystem::path project;
  OwnedSession session;                  // the render's own copy
  std::vector<Diagnostic> diagnostics;   // the check's, warnings only
  PlanEventSink publish;                 // may be empty
  std::size_t threads = 0;               // for rendering and measuring; 0: the render's own choice
};

// The eight figures a pass keeps of its measurement, in the order the
// measurement gives them.
std::vector<Measurement> kept_pass_measurements(const std::vector<Measurement>& all);

// The plan object written to plan.json ("diagnostics", "name", "notes",
// "passes", "slug"), or why the render stopped: a pass that did not
// render or write, a folder or a plan.json that could not be made. A
// failure leaves the last good render of the plan in place.
Result<json::Value> render_plan_passes(PlanRenderJob job);

}  // namespace sorvani::plan
