#pragma once
// The plan's use cases, each once (no Asio): the routes, `sorvani plan` and
// the tests call them. Both block: the routes run them on the blocking pool.

#include <filesystem>
#include <string_view>

#include "base/error/error.h"
#include "base/json/value.h"
#include "daw/plan/render_passes.h"
#include "lang/plan/plan.h"
#include "records/session_fwd.h"

namespace sorvani::plan {

// The plan text checked against the project in `project_dir` and its
// session: the quoted phrases resolve through the project's tag graph when
// it has one.
PlanCheck check_plan(const std::filesystem::path& project_dir, const Session& session,
                     std::string_view source);

// The plan's passes heard (render_plan_passes); anything thrown is the
// failure "plan render panicked: <what>".
Result<json::Value> render_plan(PlanRenderJob job);

}  // namespace sorvani::plan
