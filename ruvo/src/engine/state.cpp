/*
 * Builds the engine's state for a run and holds the small operations that keep it consistent:
 * numbering acts, viewing the facet columns, and rebuilding the cells and code index. A new state
 * starts from zero columns, so the first commit makes the counts differ and the next check
 * rebuilds.
 */
#include "engine/state.h"

#include <cstdio>

namespace ruvo::engine {

std::size_t MemberListHash::operator()(const std::vector<std::uint64_t>& members) const {
  // Length and order both enter the hash, so a cell must be listed in the same ascending order to
  // find its count again.
  std::uint64_t h = 0xcbf29ce484222325ull ^ members.size();
  for (std::uint64_t m : members) {
    h ^= m;
    h *= 0x100000001b3ull;
    h ^= h >> 32;
  }
  return static_cast<std::size_t>(h);
}

EngineState new_engine_state(observe::ReceiverView view, std::unique_ptr<generator::Generator> generator,
                             EngineParams params) {
  EngineState state;
  state.pairs = calculus::new_pair_table(view.size());
  state.cells = calculus::live_cells({}, view.size());
  state.codes = calculus::index_codes({}, view.size());
  state.view = std::move(view);
  state.started = std::chrono::steady_clock::now();
  state.params = params;
  state.generator = std::move(generator);
  state.rng = params.seed ^ 0x9e3779b97f4a7c15ull;
  state.console = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  return state;
}

void push_act(EngineState& state, std::string kind, sorvani::json::Value fields) {
  if (fields.kind() != sorvani::json::Value::Kind::Object) fields = sorvani::json::Value::object();
  const std::uint64_t n = state.acts.size() + 1;
  if (state.params.verbose && state.console) {
    state.console("  " + kind + " " + sorvani::json::write_value_compact(fields) + "\n");
  }
  state.acts.push_back({std::move(kind), n, std::move(fields)});
}

std::vector<calculus::ColumnView> facet_columns(const EngineState& state) {
  std::vector<calculus::ColumnView> columns;
  columns.reserve(state.facets.size());
  for (const Facet& facet : state.facets) columns.emplace_back(facet.column);
  return columns;
}

bool keep_up_with_columns(EngineState& state, calculus::Columns columns) {
  // The count alone reveals a commit; codes that a probe changes in place go unnoticed here and
  // are followed up by the probe itself.
  if (state.cells.columns == columns.size()) return false;
  const std::uint64_t n = state.view.size();
  state.cells = calculus::live_cells(columns, n);
  state.codes = calculus::index_codes(columns, n);
  // Cell numbers noted earlier belong to the old cells, so the pending lists go with them.
  state.changed_cells.clear();
  state.risen.clear();
  return true;
}

double engine_value(const EngineState& state) { return calculus::table_value(state.pairs); }

}  // namespace ruvo::engine
