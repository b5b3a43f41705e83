#pragma once
// One plain line per pass for the producer: when it plays, how often, and
// what it changes where, e.g.
//   quiet hats — 0:15–0:20, 2× — Hats: gain -3 0:16–0:18
// The check reply shows these lines, a render keeps each with its pass and
// the plan command prints them. For reading, never parsed back.

#include <string>
#include <vector>

#include "lang/plan/plan.h"
#include "records/session_fwd.h"

namespace sorvani::plan {

// Minutes and seconds as the lines write them; the same text as format_clock.
std::string plan_time_text(double seconds);

// Exactly one line per pass, in order; track targets are shown by the
// session track's name (the id when no track has it).
std::vector<std::string> describe_plan_passes(const std::vector<PlanPass>& passes,
                                              const Session& session);

}  // namespace sorvani::plan
