#include "engine/loop.h"

#include <algorithm>

#include "engine/step.h"

namespace ruvo::engine {
namespace {

// Leaf targets at or below this count as met.
constexpr double kTargetFloor = 1e-9;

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

// The loop's order: most uncertain first, then fewest channels read, then
// the lower entity.
struct Candidate {
  std::uint64_t degree = 0;  // pairs of the entity that are not certified
  std::uint64_t read = 0;
  std::uint64_t entity = 0;
};

bool comes_before(const Candidate& a, const Candidate& b) {
  if (a.degree != b.degree) return a.degree > b.degree;
  if (a.read != b.read) return a.read < b.read;
  return a.entity < b.entity;
}

Candidate candidate_now(const EngineState& state, std::uint64_t e) {
  const calculus::PairTable& pairs = state.pairs;
  return {std::uint64_t{pairs.indiscernible_degree[e]} + std::uint64_t{pairs.open_degree[e]}, state.view.next[e], e};
}

bool same_place(const Candidate& a, const Candidate& b) { return a.degree == b.degree && a.read == b.read; }

bool probeable(const EngineState& state, std::uint64_t e) {
  return state.pairs.open_degree[e] > 0 && state.view.next[e] < state.view.schedule[e].size();
}

// What the loop keeps from pass to pass, so that a pass costs what changed
// rather than every entity: per cell number its consecutive ineffective
// steps, and the candidates in a heap. The heap holds every candidate at
// least once at its place or ahead of it: an entity is pushed again
// whenever it may have risen, and an entry found behind the times is put
// right or dropped only when it reaches the top.
struct Passes {
  std::uint64_t columns = UINT64_MAX;  // the facets the rest was made for
  std::vector<std::uint64_t> misses;   // per cell number
  std::vector<bool> open;              // per cell number: two or more members, misses below the closure
  std::vector<Candidate> heap;
  std::optional<std::uint64_t> revision;  // of `wanting`
  std::optional<std::vector<bool>> wanting;
};

bool heap_order(const Candidate& a, const Candidate& b) { return comes_before(b, a); }

void push_candidate(Passes& passes, Candidate candidate) {
  passes.heap.push_back(candidate);
  std::push_heap(passes.heap.begin(), passes.heap.end(), heap_order);
}

Candidate pop_candidate(Passes& passes) {
  std::pop_heap(passes.heap.begin(), passes.heap.end(), heap_order);
  const Candidate top = passes.heap.back();
  passes.heap.pop_back();
  return top;
}

std::uint64_t miss_count(const EngineState& state, const std::vector<std::uint64_t>& members) {
  if (members.size() < 2) return 0;
  const auto found = state.cell_misses.find(members);
  return found == state.cell_misses.end() ? 0 : found->second;
}

// Looks the cell's misses up again; true when that opened it.
bool look_again(const EngineState& state, Passes& passes, std::uint64_t cell) {
  const std::vector<std::uint64_t>& members = state.cells.members[cell];
  passes.misses[cell] = miss_count(state, members);
  const bool open = members.size() >= 2 && passes.misses[cell] < state.params.closure;
  const bool opened = open && !passes.open[cell];
  passes.open[cell] = open;
  return opened;
}

// Whether a generation step may still split the entity's cell.
bool splittable(const EngineState& state, const Passes& passes, std::uint64_t e) {
  return passes.open[state.cells.cell_of[e]] && state.generations < state.params.budget;
}

bool is_candidate(const EngineState& state, const Passes& passes, std::uint64_t e) {
  return probeable(state, e) || splittable(state, passes, e);
}

// After a commit, every code may have changed: cells, counts and heap are
// made afresh.
void start_over(EngineState& state, Passes& passes, calculus::Columns columns) {
  const std::uint64_t n = state.view.size();
  keep_up_with_columns(state, columns);
  state.changed_cells.clear();
  state.risen.clear();
  passes.columns = columns.size();
  const std::size_t cells = state.cells.members.size();
  passes.misses.assign(cells, 0);
  passes.open.assign(cells, false);
  for (std::size_t c = 0; c < cells; ++c) look_again(state, passes, c);
  passes.heap.clear();
  for (std::uint64_t e = 0; e < n; ++e) {
    if (is_candidate(state, passes, e)) passes.heap.push_back(candidate_now(state, e));
  }
  std::make_heap(passes.heap.begin(), passes.heap.end(), heap_order);
}

// Takes in what the probes since the last pass changed. A cell whose
// members changed has its misses looked up again (its member list is its
// key); where that opens it to generation steps, its members become
// candidates. (Members that moved in were pushed as risen: a number reused
// for a new cell holds only such.)
void catch_up(EngineState& state, Passes& passes) {
  const std::size_t cells = state.cells.members.size();
  passes.misses.resize(cells, 0);
  passes.open.resize(cells, false);
  for (std::uint64_t c : state.changed_cells) {
    if (look_again(state, passes, c)) {
      for (std::uint64_t e : state.cells.members[c]) push_candidate(passes, candidate_now(state, e));
    }
  }
  for (std::uint64_t e : state.risen) push_candidate(passes, candidate_now(state, e));
  state.changed_cells.clear();
  state.risen.clear();
  // Stale entries pile up where entities rise often; past a few per
  // entity, the heap is made again from the candidates alone.
  if (passes.heap.size() > 4 * state.view.size() + 64) {
    passes.heap.clear();
    for (std::uint64_t e = 0; e < state.view.size(); ++e) {
      if (is_candidate(state, passes, e)) passes.heap.push_back(candidate_now(state, e));
    }
    std::make_heap(passes.heap.begin(), passes.heap.end(), heap_order);
  }
}

// The first candidate in order that passes: a probeable one always does;
// one that only a generation step can help passes when its leaf of the
// refinement tree still wants certified pairs (always before any facet).
// Candidates looked at and passed over go back into the heap.
std::optional<Candidate> choose(EngineState& state, Passes& passes, calculus::Columns columns) {
  std::vector<Candidate> passed_over;
  std::optional<Candidate> chosen;
  while (!passes.heap.empty()) {
    const Candidate top = passes.heap.front();
    if (!is_candidate(state, passes, top.entity)) {
      pop_candidate(passes);
      continue;
    }
    const Candidate now = candidate_now(state, top.entity);
    if (!same_place(top, now)) {
      pop_candidate(passes);
      push_candidate(passes, now);
      continue;
    }
    if (probeable(state, top.entity)) {
      chosen = top;
      break;
    }
    if (!state.facets.empty()) {
      if (passes.revision != state.revision) {
        passes.revision = state.revision;
        passes.wanting = leaves_wanting_work(state, columns);
      }
      if (!(*passes.wanting)[top.entity]) {
        passed_over.push_back(pop_candidate(passes));
        continue;
      }
    }
    chosen = top;
    break;
  }
  for (const Candidate& candidate : passed_over) push_candidate(passes, candidate);
  return chosen;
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
  Passes passes;
  for (;;) {
    take_snapshot(state);
    const std::vector<calculus::ColumnView> columns = facet_columns(state);
    if (passes.columns != columns.size() || state.cells.columns != columns.size()) {
      start_over(state, passes, columns);
    } else {
      catch_up(state, passes);
    }
    const std::optional<Candidate> chosen = choose(state, passes, columns);
    if (!chosen) return stop_loop(state);
    if (probeable(state, chosen->entity)) {
      probe_entity(state, chosen->entity, "open pairs", std::nullopt);
      continue;
    }
    ++state.generations;
    const std::vector<std::uint64_t> cell = state.cells.members[state.cells.cell_of[chosen->entity]];
    generation_step(state, cell);
    // A step that commits nothing counts a miss against the cell it was
    // given: the cell holding its first member is looked up again.
    if (state.facets.size() == columns.size()) state.changed_cells.push_back(state.cells.cell_of[cell.front()]);
  }
}

}  // namespace ruvo::engine
