#pragma once
// A plan names a listening range of the song and passes of mix changes
// (mute, solo, gain, pan, effect inserts) on tracks, buses, the master or
// the parts a quoted phrase means. `compile_plan` is the one way in: it
// reads the text, checks it against the session and the tag graph and
// gives every finding as a "plan:<rule>" diagnostic; a plan without errors
// comes back compiled, ready for `plan_pass_session` and the renders,
// which never read the text again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/check_report.h"
#include "records/insert.h"
#include "records/session_fwd.h"
#include "records/tag_graph.h"

namespace sorvani::plan {

// What a change reaches: the master strip, a bus or a track by its id.
struct PlanTarget {
  enum class Kind : std::uint8_t { master, bus, track };
  Kind kind = Kind::master;
  std::string id;  // empty for the master

  friend bool operator==(const PlanTarget&, const PlanTarget&) = default;
};

struct MuteAction {};
struct SoloAction {};
struct GainAction {
  double db = 0;  // added to the strip's gain
};
struct PanAction {
  double value = 0;  // set; within -1 (left) .. 1 (right)
};
// An insert holds the effect with every parameter filled in, not bypassed.
using PlanAction = std::variant<MuteAction, SoloAction, GainAction, PanAction, Insert>;

struct PlanChange {
  std::optional<double> from;  // window start, seconds on the song's timeline
  std::optional<double> to;    // window end, seconds ("bar N" is the end of bar N)
  std::string text;            // its piece of the target line, window words included
  std::vector<PlanTarget> targets;  // never empty
  PlanAction action;
  std::uint64_t line = 0;  // of its target line, from 1
};

struct PlanPass {
  std::string name;
  std::vector<PlanChange> changes;  // a "keep" pass: the pass before's, then its own
  std::uint64_t line = 0;           // of its "pass" line; 1 for "as it is"
  double start = 0;                 // seconds; start < end
  double end = 0;
  std::uint32_t play = 1;  // 0 loops until stopped, else 1..64 plays
};

struct CompiledPlan {
  std::string name = "plan";
  std::vector<PlanPass> passes;
  double preroll = 2;  // seconds, within 0..30
};

struct PlanCheck {
  std::optional<CompiledPlan> plan;  // present exactly when no finding is an error
  CheckReport report;
};

// A plan renders every pass to a file of its own, each held in memory
// while it is written: its passes and the audio they render together are
// bounded, and a plan past either ceiling is refused. The seconds are the
// passes' ranges added up (what the files hold; a pass played 4 times
// renders once).
inline constexpr std::size_t kMostPlanPasses = 64;
inline constexpr double kMostPlanSeconds = 1200;
// The strip gain change a plan's `gain` may make, in dB, as a patch keeps a
// strip's gain; and the range a strip's gain in a pass stays in, its own
// with every change that sounds at once added up.
inline constexpr double kLowestPlanGainDb = -96.0;
inline constexpr double kHighestPlanGainDb = 24.0;

// The seconds a pass's file holds: its range from the song's start on, as
// the render takes it (a range that starts before 0:00 renders from 0:00).
double pass_render_seconds(const PlanPass& pass);

// Reads session and graph only (graph null when the project has none yet);
// never fails as a whole and keeps no state, so it may run on any thread.
// The caller bounds the text's size (lexer::kLargestProgramBytes).
PlanCheck compile_plan(std::string_view text, const Session& session, const Graph* graph);

// A time for a producer: "1:15", "0:12.5", "10:00". Rounded to a tenth
// before minutes and seconds are split, so 59.96 s reads "1:00"; negative
// and undefined times read "0:00".
std::string format_clock(double seconds);

}  // namespace sorvani::plan
