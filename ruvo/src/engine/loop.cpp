#include "engine/loop.h"

#include <algorithm>

#include "engine/step.h"

namespace ruvo::engine {
namespace {

// Leaf targets at or below this count as met.
constexpr double kTargetFloor = 1e-9;

struct Candidate {
  std::uint64_t read = 0;
  std::uint64_t entity = 0;
  std::uint64_t degree = 0;  // pairs of the entity that are not certified
  bool probeable = false;
};

void take_snapshot(EngineState& state) {
  const calculus::PairTable& pairs = state.pairs;
  state.trajectory.push_back({state.generator->calls(), state.view.probes, state.facets.size(), engine_value(state),
                              pairs.certified, pairs.open, pairs.indiscernible});
}

void mark_wanting_leaves(const calculus::TreeNode& node, std::vector<bool>& wanting) {
  if (node.children.empty()) {
    for (std::uint64_t e : node.members) wanting[e] = node.target > kTargetFloor;
  }
  for (const calculus::TreeNode& child : node.children) mark_wanting_leaves(child, wanting);
}

// Per entity: whether the leaf of the refinement tree that holds it still
// wants certified pairs. Every cell is such a leaf, since both group the
// entities by equal codes in every column.
// The tree is made from the one the loop last built, along the paths of
// the entities probed since; a new facet column makes it whole again.
std::vector<bool> leaves_wanting_work(EngineState& state, calculus::Columns columns) {
  const std::uint64_t n = state.view.size();
  TreeCache& cache = state.tree;
  if (cache.tree && cache.columns == columns.size()) {
    cache.tree = calculus::update_refinement(columns, std::move(*cache.tree), cache.moved, cache.flips, state.pairs);
  } else {
    std::vector<std::uint64_t> everyone(n);
    for (std::uint64_t e = 0; e < n; ++e) everyone[e] = e;
    cache.tree = calculus::refine_cells(columns, std::move(everyone), 0, 0);
    cache.columns = columns.size();
  }
  cache.moved.clear();
  cache.flips.clear();
  calculus::TreeNode& root = *cache.tree;
  calculus::tally_node_pairs(root, state.params.theta);
  std::vector<bool> wanting(n, false);
  mark_wanting_leaves(root, wanting);
  return wanting;
}

// The miss count of every cell, looked up once per cell.
std::vector<std::uint64_t> cell_miss_counts(const EngineState& state, const calculus::CellPartition& cells) {
  std::vector<std::uint64_t> misses(cells.size(), 0);
  std::vector<std::uint64_t> key;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::span<const std::uint64_t> members = cells.cell(c);
    if (members.size() < 2) continue;
    key.assign(members.begin(), members.end());
    auto found = state.cell_misses.find(key);
    if (found != state.cell_misses.end()) misses[c] = found->second;
  }
  return misses;
}

// Fills `candidates` (a buffer kept across passes, so that a pass over
// thousands of entities allocates nothing).
void list_candidates(const EngineState& state, const calculus::CellPartition& cells,
                     const std::vector<std::uint64_t>& misses, std::vector<Candidate>& candidates) {
  const observe::ReceiverView& view = state.view;
  const EngineParams& params = state.params;
  candidates.clear();
  for (std::uint64_t j = 0; j < view.size(); ++j) {
    const bool probeable = state.pairs.open_degree[j] > 0 && view.next[j] < view.schedule[j].size();
    const std::size_t c = cells.cell_of[j];
    bool candidate = probeable;
    if (cells.cell(c).size() >= 2 && misses[c] < params.closure) {
      candidate = probeable || state.generations < params.budget;
    }
    if (!candidate) continue;
    const std::uint64_t degree =
        std::uint64_t{state.pairs.indiscernible_degree[j]} + std::uint64_t{state.pairs.open_degree[j]};
    candidates.push_back({view.next[j], j, degree, probeable});
  }
}

// The order in which candidates are considered: most uncertain first, then
// fewest channels read, then the lower entity.
bool comes_before(const Candidate& a, const Candidate& b) {
  if (a.degree != b.degree) return a.degree > b.degree;
  if (a.read != b.read) return a.read < b.read;
  return a.entity < b.entity;
}

void stop_loop(EngineState& state) {
  if (state.pairs.certified == calculus::pair_count(state.pairs.n)) {
    state.stop = "every pair certified";
  } else if (state.generations < state.params.budget) {
    state.stop = "no actionable uncertainty";
  } else {
    state.stop = "budget";
  }
  sorvani::json::Value fields = sorvani::json::Value::object();
  fields["reason"] = state.stop;
  push_act(state, "stop", std::move(fields));
}

}  // namespace

void run_individuation(EngineState& state) {
  const std::uint64_t n = state.view.size();
  // The cells and the leaf targets follow from the columns and the pair
  // table alone, so they are worked out again only after those changed.
  std::optional<std::uint64_t> revision;
  calculus::CellPartition cells;
  // The miss counts change only with a generation step, the cells only
  // with the revision.
  std::optional<std::uint64_t> generations;
  std::vector<std::uint64_t> misses;
  std::optional<std::vector<bool>> wanting;
  std::vector<Candidate> candidates;
  for (;;) {
    take_snapshot(state);
    const std::vector<calculus::ColumnView> columns = facet_columns(state);
    if (revision != state.revision) {
      revision = state.revision;
      cells = calculus::partition_cells(columns, n);
      wanting.reset();
      generations.reset();
    }
    if (generations != state.generations) {
      generations = state.generations;
      misses = cell_miss_counts(state, cells);
    }

    // The first candidate in order that passes: a probeable one always
    // does, so only those ahead of the first probeable one need the
    // refinement tree, and no full sort is needed.
    list_candidates(state, cells, misses, candidates);
    const Candidate* chosen = nullptr;
    for (const Candidate& candidate : candidates) {
      if (candidate.probeable && (!chosen || comes_before(candidate, *chosen))) chosen = &candidate;
    }
    std::vector<const Candidate*> ahead;
    for (const Candidate& candidate : candidates) {
      if (!candidate.probeable && (!chosen || comes_before(candidate, *chosen))) ahead.push_back(&candidate);
    }
    std::sort(ahead.begin(), ahead.end(), [](const Candidate* a, const Candidate* b) { return comes_before(*a, *b); });
    for (const Candidate* candidate : ahead) {
      if (!state.facets.empty()) {
        if (!wanting) wanting = leaves_wanting_work(state, columns);
        if (!(*wanting)[candidate->entity]) continue;
      }
      chosen = candidate;
      break;
    }
    if (!chosen) return stop_loop(state);
    if (chosen->probeable) {
      probe_entity(state, chosen->entity, "open pairs", std::nullopt);
    } else {
      ++state.generations;
      const std::span<const std::uint64_t> cell = cells.cell(cells.cell_of[chosen->entity]);
      generation_step(state, std::vector<std::uint64_t>(cell.begin(), cell.end()));
    }
  }
}

}  // namespace ruvo::engine
