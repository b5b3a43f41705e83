/*
 * Writes a checked program into the runtime graph and gathers the values this produced. The entry
 * point notes the graph's record counter, hands the program to the keltra or the dornet recorder,
 * then asks the graph what was reached since that count. Both recorders attach nodes and emit
 * readings on them; the dornet one also looks up which nodes a seek's rungs lead to. The graph is
 * changed in place, so the caller must hold its lock throughout.
 */
#include "lang/routes/run.h"

#include <algorithm>
#include <variant>

#include "lang/dornet/program.h"
#include "lang/keltra/program.h"
#include "lang/lexer/forms.h"

namespace sorvani::lang {

using namespace sorvani::check;
using namespace sorvani::dornet;
using namespace sorvani::keltra;
using lexer::composite_power;

namespace {

// Emits a reading on the node itself, so no edge is induced; a value whose
// floor is not above zero is not recorded.
void emit_reading(graph::RuntimeGraph& graph, const std::string& node, const std::string& channel,
                  double number, double floor, const std::string& origin) {
  if (auto value = graph::new_reading_value(channel, number, floor, "", origin))
    graph::emit_value(graph, node, std::move(*value), node);
}

void record_keltra(graph::RuntimeGraph& graph, const KeltraProgram& program) {
  const double floor = program.floor.value_or(kDefaultRunFloor);
  for (const KeltraConstruct& construct : program.constructs) {
    const std::string node = "construct." + construct.name;
    graph::attach_chunk(graph, node, "keltra");
    emit_reading(graph, node, node + ".composite_power", composite_power(construct.rungs), floor,
                 "keltra");
    // A target is measured against its own resolution; the program's floor applies to the
    // composite power alone.
    for (const KeltraTarget& target : construct.targets)
      emit_reading(graph, node, node + ".target." + target.metric, target.magnitude,
                   target.resolution, "keltra");
  }
}

std::optional<std::string> emitting_node(const graph::RuntimeGraph& graph, const std::string& channel) {
  return find_stage_for_param(graph.nodes, channel);
}

bool reaches_new_class(const graph::RuntimeGraph& graph, const std::vector<SeekRung>& rungs,
                       std::size_t from, const std::vector<std::string>& classes) {
  // Rungs whose channel has no node are passed over, and a `from` past the last rung answers
  // false, which ends the caller's loop.
  for (std::size_t j = from; j < rungs.size(); ++j) {
    const auto node = emitting_node(graph, rungs[j].name);
    if (node && std::find(classes.begin(), classes.end(), *node) == classes.end()) return true;
  }
  return false;
}

// Invokes the seek's probes in rung order until no later probe can reach a
// node not reached yet.
DeclineReport reach_analysis(const graph::RuntimeGraph& graph, const SeekClause& seek) {
  DeclineReport reach;
  for (std::size_t i = 0; i < seek.via.size(); ++i) {
    reach.probes_invoked.push_back(seek.via[i].name);
    const auto node = emitting_node(graph, seek.via[i].name);
    if (node && std::find(reach.classes.begin(), reach.classes.end(), *node) == reach.classes.end())
      reach.classes.push_back(*node);
    // With rungs leading to nodes X, Y, X the loop stops after the second, and the third is not
    // listed as invoked; with X, X, Y all three are.
    if (!reaches_new_class(graph, seek.via, i + 1, reach.classes)) break;
  }
  // Looks at the whole clause, including rungs the loop above did not invoke. Powers 0.5, 0.8, 0.8
  // pick the third, and a clause without rungs leaves the probe unset.
  const SeekRung* strongest = nullptr;
  for (const SeekRung& rung : seek.via)
    if (!strongest || rung.at >= strongest->at) strongest = &rung;
  if (strongest) reach.discriminating_probe = strongest->name;
  return reach;
}

std::optional<DeclineReport> record_dornet(graph::RuntimeGraph& graph, const DornetProgram& program) {
  const double floor = program.floor.value_or(kDefaultRunFloor);
  std::optional<DeclineReport> last_decline;
  for (const SeekClause& seek : program.seeks) {
    const std::string node = "seek." + seek.target;
    graph::attach_chunk(graph, node, "dornet");
    emit_reading(graph, node, node + ".composite_power", composite_power(seek.via), floor, "dornet");
    // Runs after the attach, so the lookup sees the graph with this seek's node and those of
    // earlier seeks in it.
    DeclineReport reach = reach_analysis(graph, seek);
    if (reach.classes.size() < 2) continue;
    json::Value::Array classes;
    for (const std::string& name : reach.classes) classes.push_back(json::Value(name));
    if (auto value = graph::new_graph_value(node + ".decline", json::Value(std::move(classes)), floor,
                                             "", ValueKind::decline, "dornet"))
      graph::emit_value(graph, node, std::move(*value), node);
    // Kept even when no decline value was made above; a later seek that declines replaces it.
    last_decline = std::move(reach);
  }
  return last_decline;
}

}  // namespace

RunRecord record_program_run(graph::RuntimeGraph& graph, const ParsedProgram& program) {
  // The counter, not the number of values: a loaded record whose counter
  // ran ahead of its values would otherwise answer old values as this run's.
  const std::uint64_t threshold = graph.record;
  RunRecord run;
  if (const auto* keltra = std::get_if<KeltraProgram>(&program))
    record_keltra(graph, *keltra);
  else
    run.decline = record_dornet(graph, std::get<DornetProgram>(program));
  run.emissions = graph::reached_since(graph, threshold);
  return run;
}

std::string write_run_reply(const RunReply& reply) { return json::write_json_reply(reply); }

}  // namespace sorvani::lang
