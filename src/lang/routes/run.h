#pragma once
// A run of a checked program into the runtime graph: one node per keltra
// construct or dornet seek, with its composite power and target readings;
// for dornet, the reach analysis of each seek's rungs and its decline when
// they reach two or more nodes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/check_report.h"
#include "records/runtime_graph.h"
#include "graph/runtime_graph.h"

namespace sorvani::lang {

// The floor of a run when the program declares none.
inline constexpr double kDefaultRunFloor = 0.02;

struct DeclineReport {
  std::vector<std::string> classes;  // distinct nodes reached, in order first reached
  std::vector<std::string> probes_invoked;
  std::optional<std::string> discriminating_probe;  // the rung of greatest power, the later on ties
};

struct RunReply {
  graph::GraphSummary report;
  std::vector<Value> emissions;  // this run's values, by node name
  CheckReport check;
  std::optional<DeclineReport> decline;  // the last seek that declined
};

// Records an accepted program (language as the check route reads it) in the
// graph, whose lock the caller holds, and answers the reply's emissions and
// decline; a text that does not parse records nothing.
struct RunRecord {
  std::vector<Value> emissions;
  std::optional<DeclineReport> decline;
};
RunRecord record_program_run(graph::RuntimeGraph& graph, std::string_view language,
                             std::string_view source);

// The values of every node, nodes in ascending name order and each node's
// values in emission order, whose record number is above `threshold`.
std::vector<Value> values_recorded_after(const graph::RuntimeGraph& graph, std::uint64_t threshold);

std::string write_run_reply(const RunReply& reply);

}  // namespace sorvani::lang
