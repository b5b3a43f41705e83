#pragma once
// Proposals of mix lines while a set is hosted. A proposal reaches the set
// only when it is well formed, keeps its header (a live set keeps its name
// and the tempo it started with), keeps the set's mix text within the
// checker's program size (rule:live-size) and the whole set checking, and,
// while the set plays, begins to act at least two bars after the bar the
// set has reached. The live sessions ask before they append a proposal's lines to
// the record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/mix/checker.h"
#include "records/live_set.h"
#include "records/live_set_reply.h"

namespace sorvani::live {

// One reason for refusing a proposal (its JSON form is the record's).
using ProposalIssue = sorvani::ProposalIssue;

struct ProposalVerdict {
  // The bar at which the proposal begins to act: its earliest at-block;
  // none for a proposal without one.
  std::optional<double> acting_bar;
  std::vector<ProposalIssue> issues;  // empty when accepted

  bool accepted() const { return issues.empty(); }
};

// Checks a complete mix text against the open set (check_set_folder).
using CheckMixText = std::function<mix::SetCheck(std::string_view text)>;

// Judges `text` against the record's entries, at `now_ms` (Unix
// milliseconds, as the caller reads the clock). The proposal itself is not
// changed: the caller appends the accepted text (without its trailing
// newlines) as a mix act, with the acting bar as its `at` while the set
// plays.
ProposalVerdict apply_proposal(const std::vector<Entry>& entries, std::string_view text,
                               std::int64_t now_ms, const CheckMixText& check_mix_text);

}  // namespace sorvani::live
