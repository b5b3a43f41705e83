#pragma once
// Patch application: the operations of a patch request applied one after
// another to a session (the caller's working copy). The first operation
// that fails ends the patch with its message; the caller then drops the
// copy, so a patch applies all or nothing.

#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"
#include "records/insert.h"
#include "records/project_bodies.h"
#include "records/session_fwd.h"

namespace sorvani::project {

inline constexpr double kMinPatchGainDb = -96.0;
inline constexpr double kMaxPatchGainDb = 24.0;

// "master", "track:<id>" or "bus:<id>" (exact, first match in session
// order); the strip stays valid until the session's lists change.
Result<Strip*> strip_for_target(Session& session, std::string_view target);

// One insert in its session.json form; refusals read "effect: <reader's
// message>", or name the first number outside the range a new setting of
// its parameter may take.
Result<Insert> insert_from_value(const json::Value& value);

Status apply_patch_op(Session& session, const PatchOp& op);
Status apply_patch(Session& session, const std::vector<PatchOp>& ops);

}  // namespace sorvani::project
