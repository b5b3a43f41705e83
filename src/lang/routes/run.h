#pragma once
// A run of a checked program into the runtime graph: one node per keltra
// construct or dornet seek, with its composite power and target readings;
// for dornet, the reach analysis of each seek's rungs and its decline when
// they reach two or more nodes.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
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

// The reply's form, here so the browser's types are made from it too.
namespace sorvani::json {

template <>
struct Record<graph::GraphSummary> {
  using S = graph::GraphSummary;
  static constexpr std::string_view name = "GraphSummary";
  static constexpr auto fields = Fields{
      field("record", &S::record),       field("nodes_executed", &S::nodes_executed),
      field("emissions", &S::emissions), field("anomalies", &S::anomalies),
      field("induced_edges", &S::induced_edges),
  };
};

template <>
struct Record<lang::DeclineReport> {
  using D = lang::DeclineReport;
  static constexpr std::string_view name = "DeclineReport";
  static constexpr auto fields = Fields{
      field("classes", &D::classes),
      field("probes_invoked", &D::probes_invoked),
      field("discriminating_probe", &D::discriminating_probe, skip_empty),
  };
};

template <>
struct Record<lang::RunReply> {
  using R = lang::RunReply;
  static constexpr std::string_view name = "RunReply";
  static constexpr auto fields = Fields{
      field("report", &R::report),
      field("emissions", &R::emissions),
      field("check", &R::check),
      field("decline", &R::decline, skip_empty),
  };
};

}  // namespace sorvani::json
