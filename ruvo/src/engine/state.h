#pragma once
// Everything the individuation engine knows and has done during one run:
// the receiver's view of the entities, the committed facets, the status of
// every pair, the records, and the counters the report prints. The run
// driver makes it once; the loop changes it; the report only reads it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json/value.h"
#include "calculus/cells.h"
#include "calculus/code_index.h"
#include "calculus/live_cells.h"
#include "engine/records.h"
#include "generator/generator.h"
#include "observe/receiver_view.h"

namespace ruvo::engine {

struct EngineParams {
  double theta = 0.99;        // the wanted share of certified pairs
  std::uint64_t closure = 2;  // ineffective generations that close a cell
  std::uint64_t budget = 40;  // most generation steps
  std::uint64_t seed = 1;
  bool verbose = false;  // print every act
};

// A committed proposal, unchanged, with what the engine adds to it.
struct Facet : generator::FacetProposal {
  // Per entity, bit g set when a read channel holds a cue of group g; kept
  // up to date by every probe.
  calculus::Column column;
  std::string address;     // of the cell it was proposed for
  std::uint64_t gain = 0;  // pairs certified by the commit
};

// The refinement tree as the loop last needed it, and what has changed in
// the pair table since, so that the next tree is made from this one.
struct TreeCache {
  std::optional<calculus::TreeNode> tree;
  std::uint64_t columns = 0;                  // the facets it was built for
  std::vector<std::uint64_t> moved;           // entities whose codes changed
  std::vector<calculus::CertifiedFlip> flips;  // every certified status change

  // Forgets the tree: the next one is built whole.
  void drop() {
    tree.reset();
    moved.clear();
    flips.clear();
  }
};

// A hash over a whole member list, for the per-cell counts.
struct MemberListHash {
  std::size_t operator()(const std::vector<std::uint64_t>& members) const;
};

struct EngineState {
  observe::ReceiverView view;
  std::vector<Facet> facets;
  calculus::PairTable pairs;
  std::vector<VirtualRec> virtual_records;
  std::vector<EngineAct> acts;
  std::vector<Snap> trajectory;
  std::string stop;  // why the loop ended; empty until it has
  std::chrono::steady_clock::time_point started;
  EngineParams params;
  std::unique_ptr<generator::Generator> generator;
  // Per cell (its ascending member list), consecutive ineffective steps.
  std::unordered_map<std::vector<std::uint64_t>, std::uint64_t, MemberListHash> cell_misses;
  std::uint64_t generations = 0;
  std::uint64_t rng = 0;
  // Bumped whenever a facet column changes (and with it, maybe, the pair
  // table): what the loop derives from them holds until it moves.
  std::uint64_t revision = 0;
  TreeCache tree;
  // The cells and the code index of the committed columns, which every
  // probe keeps current while they are the columns' (their count tells),
  // and since the loop last looked: the cells whose members changed, and
  // the entities that may stand earlier in its order (more pairs not
  // certified, or a first open pair).
  calculus::LiveCells cells;
  calculus::CodeIndex codes;
  std::vector<std::uint64_t> changed_cells;
  std::vector<std::uint64_t> risen;
  // Where progress lines and, with verbose, the acts go: standard error.
  std::function<void(std::string_view)> console;
};

EngineState new_engine_state(observe::ReceiverView view, std::unique_ptr<generator::Generator> generator,
                             EngineParams params);

// Appends an act numbered after the last one; with verbose it is printed
// as "  <kind> <fields as compact JSON>".
void push_act(EngineState& state, std::string kind, sorvani::json::Value fields);

// The committed facets' columns, in commit order.
std::vector<calculus::ColumnView> facet_columns(const EngineState& state);

// Makes the cells and the code index afresh when they were made for other
// columns than the committed ones (after a commit); true when it did.
bool keep_up_with_columns(EngineState& state, calculus::Columns columns);

// V: certified pairs over all pairs, 1.0 without pairs.
double engine_value(const EngineState& state);

}  // namespace ruvo::engine
