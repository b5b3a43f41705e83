#pragma once
// Sessions and tag graphs written as short lines for the plan case files,
// fields split by " | " (frames for offsets, lengths and clip places):
//
//   tempo | 120        rate | 48000
//   bus | <id> | <name>
//   track | <id> | <name> | <bus> [| <offset> | <frames>]
//   clip | <track id> | <start> | <length>
//   reference | <offset> | <frames> | <rate>
//   insert | master | <effect>        an insert already on a strip; the
//   insert | track <id> | <effect>    strip is "master", "bus <id>" or
//   insert | bus <id> | <effect>      "track <id>"
//   gain | <strip> | <dB>             a strip's own gain, the strip named so
//   entity | <id> | <kind> | <label> | <track or -> | <bus or -> | <start bar>-<end bar> | <words>
//
// and the plan records as the case files show them.

#include <optional>
#include <string>
#include <string_view>

#include "lang/plan/plan.h"
#include "records/session.h"
#include "records/tag_graph.h"

namespace sorvani::plan::cases {

struct PlanFixture {
  Session session;
  std::optional<Graph> graph;  // when any "entity" line is given
};

// Fails the test on a line it does not know.
PlanFixture read_plan_fixture(std::string_view text);

// A 120 BPM (two-second bars), 48 kHz session of four tracks on two buses.
std::string_view default_plan_session();

// Every pass and change of a compiled plan, one line each.
std::string compiled_plan_text(const CompiledPlan& plan);

// The strips a pass changed from the base session, one line each.
std::string changed_strips_text(const Session& base, const Session& pass);

}  // namespace sorvani::plan::cases
