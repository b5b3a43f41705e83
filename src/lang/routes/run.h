#pragma once
// A run of a checked program into the runtime graph: one node per keltra
// construct or dornet seek, with its composite power and target readings;
// for dornet, the reach analysis of each seek's rungs and its decline when
// they reach two or more nodes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/runtime_graph.h"
#include "lang/check/check.h"
#include "records/check_report.h"
#include "records/runtime_graph.h"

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

// Records an accepted program, parsed and checked before the caller took
// the graph's lock (which it holds now), in the graph, and answers the
// reply's emissions and decline.
struct RunRecord {
  std::vector<Value> emissions;
  std::optional<DeclineReport> decline;
};
RunRecord record_program_run(graph::RuntimeGraph& graph, const check::ParsedProgram& program);

std::string write_run_reply(const RunReply& reply);

}  // namespace sorvani::lang
