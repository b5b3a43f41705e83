// Checks arbitrary bytes as a plan against a small session (120 BPM, four
// tracks on two buses, 64 seconds) with a tag graph of a few entities and
// without one, as the plan routes do. Whatever the text, the report's
// verdict follows its findings, a compiled plan keeps to the ceilings
// (passes, seconds, ranges, plays) with finite numbers everywhere, and
// each pass's session is made without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "common/report_checks.h"
#include "lang/plan/pass_session.h"
#include "lang/plan/plan.h"
#include "records/session.h"
#include "records/tag_graph.h"

namespace {

using namespace sorvani;
using fuzzing::check;

// At 120 BPM a beat lasts half a second, so a bar of four beats lasts 2 seconds, or 96000 frames
// at this rate. The frame counts below and the bars in make_graph rest on that.
Session make_session() {
  Session s;
  s.name = "song";
  s.tempo = 120;
  s.sample_rate = 48000;
  s.buses.push_back(Bus{"drums", "Drums", "#000000", {}});
  s.buses.push_back(Bus{"music", "Music", "#000000", {}});
  // The third column must name the id of a bus added above.
  const char* tracks[][3] = {{"kick", "Kick", "drums"}, {"hats", "Hats", "drums"},
                             {"bass-synth", "Bass", "music"}, {"pad", "Pad Strings", "music"}};
  for (const auto& [id, name, bus] : tracks) {
    Track track;
    track.id = id;
    track.name = name;
    track.bus = bus;
    track.frames = 2880000;
    track.channels = 2;
    s.tracks.push_back(track);
  }
  // Must follow the loop: back() is then pad, the table's last row. The clip starts at 1920000 /
  // 48000 = 40 s and lasts 10 s, which is bars 21 to 25, the same span as c-pad in make_graph.
  s.tracks.back().clips.push_back(Clip{1920000, 0, 480000});
  return s;
}

Graph make_graph() {
  Graph g;
  // A null track or bus leaves that field of the entity unset, as for s-drop, which belongs to
  // neither. Ids that are given match those in make_session.
  const auto entity = [&g](const char* id, const char* kind, const char* label, const char* track, const char* bus,
                           std::uint32_t from, std::uint32_t to, std::vector<std::string> words) {
    Entity e;
    e.id = id;
    e.kind = kind;
    e.label = label;
    if (track) e.track = track;
    if (bus) e.bus = bus;
    e.start_bar = from;
    e.end_bar = to;
    e.words = std::move(words);
    g.entities.push_back(std::move(e));
  };
  entity("t-hats", "track", "Hats", "hats", "drums", 1, 32, {"hats", "bright"});
  entity("c-pad", "clip", "Pad 1", "pad", "music", 21, 25, {"pad", "warm", "drop"});
  entity("s-drop", "section", "Drop", nullptr, nullptr, 17, 24, {"drop", "loud"});
  entity("b-drums", "bus", "Drums", nullptr, "drums", 1, 32, {"drums"});
  return g;
}

// Walks the tree depth first and stops at the first number that is infinite or NaN. Empty
// containers, strings, booleans and null count as finite.
bool finite(const json::Value& value) {
  if (value.is_number()) return std::isfinite(value.as_number());
  switch (value.kind()) {
    case json::Value::Kind::Array:
      for (const json::Value& item : value.as_array()) {
        if (!finite(item)) return false;
      }
      return true;
    case json::Value::Kind::Object:
      for (const auto& [key, item] : value.as_object()) {
        if (!finite(item)) return false;
      }
      return true;
    default: return true;
  }
}

void check_plan(const plan::CompiledPlan& compiled, const Session& session) {
  check(!compiled.passes.empty() && compiled.passes.size() <= plan::kMostPlanPasses);
  check(std::isfinite(compiled.preroll) && compiled.preroll >= 0 && compiled.preroll <= 30);
  double seconds = 0;
  for (const plan::PlanPass& pass : compiled.passes) {
    // Besides ordering the pass, start < end makes each term of the sum below positive, so no pass
    // can offset another's length.
    check(std::isfinite(pass.start) && std::isfinite(pass.end) && pass.start < pass.end);
    check(pass.play <= 64);
    // Counts a pass once, however often it plays, and leaves out the preroll: passes of 0 to 10
    // and 30 to 35 give 15.
    seconds += pass.end - pass.start;
    for (const plan::PlanChange& change : pass.changes) {
      check(!change.targets.empty());
      if (change.from) check(std::isfinite(*change.from));
      if (change.to) check(std::isfinite(*change.to));
      if (const auto* gain = std::get_if<plan::GainAction>(&change.action)) check(std::isfinite(gain->db));
      // Needs no isfinite: NaN fails both comparisons and infinity fails one.
      if (const auto* pan = std::get_if<plan::PanAction>(&change.action)) check(pan->value >= -1 && pan->value <= 1);
      // Going through JSON reaches the numbers of whatever insert it is, without naming its fields
      // here.
      if (const auto* insert = std::get_if<Insert>(&change.action)) check(finite(to_json_value(*insert)));
    }
    (void)plan::plan_pass_session(session, pass.changes);
  }
  // The slack absorbs rounding from adding doubles, so a plan exactly at the ceiling still passes.
  check(seconds <= plan::kMostPlanSeconds + 1e-9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and const from then on, so one input cannot change what the next is
  // checked against.
  static const Session session = make_session();
  static const Graph graph = make_graph();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The cast gives both list elements the type const Graph*; with a bare nullptr the loop's list
  // type could not be deduced.
  for (const Graph* g : {&graph, static_cast<const Graph*>(nullptr)}) {
    plan::PlanCheck checked = plan::compile_plan(text, session, g);
    bool any_error = false;
    for (const Diagnostic& d : checked.report.diagnostics) {
      fuzzing::check_diagnostic(d);
      any_error = any_error || d.severity == Severity::error;
    }
    check(checked.report.accepted == !any_error);
    // A plan comes exactly when the report accepts: warnings do not withhold it, and a refused
    // text never carries one.
    check(checked.plan.has_value() == checked.report.accepted);
    check(!write_json_reply(checked.report).empty());
    if (checked.plan) check_plan(*checked.plan, session);
  }
  return 0;
}
