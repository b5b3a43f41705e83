#pragma once
// Turns the finished engine state into the run's report. Runs once, after
// the loop has stopped; the state is only read.

#include <map>
#include <string>
#include <vector>

#include "engine/state.h"
#include "report/report.h"

namespace ruvo::report {

// What only the run driver knows.
struct RunFacts {
  std::string target;  // the canonical target, as displayed
  std::string unit;    // "file", "dir" or "section"
  std::vector<Source> sources;
  double seconds = 0.0;
  std::uint64_t files_skipped = 0;
  // File path to the revisions the file was read from.
  std::map<std::string, std::vector<std::string>> revs;
};

Report build_report(const engine::EngineState& state, RunFacts facts);

// "c1", "f2v0": the numbered identifiers inside one report.
std::string facet_id(std::size_t facet);
std::string value_ref(std::size_t facet, std::size_t value);

}  // namespace ruvo::report
