/*
 * Assembles the Report of a finished run from the engine state and the driver's RunFacts: totals
 * are copied, lists are derived from the facets, the pair table and the view. Entities, facets and
 * values are handled as indices until output, where they become entity keys and references such as
 * f1 and f1v0. build_report sets the order: value ids come before triples and facets, and triples
 * before entities, because build_triples fills the per-entity counter that build_entities copies.
 * Ablation and singular cues share count_from_groups, which either recomputes value sets from cue
 * groups or takes the counts from the engine's pair table.
 */
#include "report/build.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "generator/identifiers.h"
#include "report/value_sets.h"

namespace ruvo::report {
namespace {

using engine::EngineState;
using engine::Facet;
using observe::Group;

// Caps the number of values at kMaxValues, so that the loops over set bits in triples, singular
// cues and concepts stop there even when a facet lists more.
std::size_t value_count(const Facet& facet) { return std::min(facet.values.size(), kMaxValues); }

// The cursor next[e] may stand past the end of the schedule. Clamping it keeps schedule[e][c] and
// the iterator arithmetic in build_entities in range: a cursor of 5 over 3 channels gives 3.
std::size_t read_count(const EngineState& state, std::size_t e) {
  return std::min<std::size_t>(state.view.next[e], state.view.schedule[e].size());
}

// The first read channel of entity e holding the cue, or none.
std::optional<std::size_t> witnessing_channel(const EngineState& state, std::size_t e, const observe::Cue& cue) {
  // Only the channels already read are searched, so a cue that occurs solely in an unread channel
  // counts as absent.
  const std::size_t read = read_count(state, e);
  for (std::size_t c = 0; c < read; ++c) {
    if (observe::channel_contains_cue(state.view, e, c, cue)) return c;
  }
  return std::nullopt;
}

bool witnessed(const EngineState& state, std::size_t e, const observe::Cue& cue) {
  return witnessing_channel(state, e, cue).has_value();
}

std::vector<calculus::ColumnView> columns_of(const std::vector<std::vector<std::uint64_t>>& columns) {
  return {columns.begin(), columns.end()};
}

// With no pairs there is nothing left uncertified, so the share is 1.0, and 0/0 is avoided.
// Otherwise it is a plain ratio: 3 of 4 gives 0.75.
double share(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 1.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Counts the entities with neither an open nor an indiscernible partner. A lone entity with both
// degrees at zero counts too.
std::uint64_t individuated_in(const calculus::PairTable& table, std::size_t n) {
  std::uint64_t count = 0;
  // The second bound covers a table with fewer degrees than n; entities past its end are not
  // counted.
  for (std::size_t e = 0; e < n && e < table.open_degree.size(); ++e) {
    if (table.open_degree[e] + table.indiscernible_degree[e] == 0) ++count;
  }
  return count;
}

// Keeps the order of the members, which must be valid indices into the view's keys.
std::vector<std::string> keys_of(const EngineState& state, std::span<const std::uint64_t> members) {
  std::vector<std::string> keys;
  keys.reserve(members.size());
  for (std::uint64_t e : members) keys.push_back(state.view.keys[e]);
  return keys;
}

std::vector<std::vector<std::string>> build_cells(const EngineState& state) {
  const auto columns = engine::facet_columns(state);
  std::vector<std::vector<std::string>> cells;
  for (const auto& group : calculus::group_members_by_value(columns, state.view.size())) {
    // A cell needs at least two entities that the grouping put together, so groups of one are left
    // out of the report.
    if (group.size() >= 2) cells.push_back(keys_of(state, group));
  }
  return cells;
}

// Per entity: its open pairs that no facet could settle by reading more.
std::vector<std::uint64_t> undeterminable_counts(const EngineState& state) {
  const std::size_t n = state.view.size();
  std::vector<bool> exhausted(n);
  // An entity is exhausted once its cursor reaches the end of its schedule: with 3 channels, 3 is
  // exhausted and 2 is not. An empty schedule is exhausted from the start.
  for (std::size_t e = 0; e < n; ++e) exhausted[e] = state.view.next[e] >= state.view.schedule[e].size();
  return calculus::unsettled_open_pairs(engine::facet_columns(state), exhausted);
}

// Gives one row per facet and one id per value, so that vids[f][v] lines up with facet.values[v].
// The loop runs over the full value list, not value_count, because build_facets looks up an id for
// each listed value.
std::vector<std::vector<std::string>> value_ids(const EngineState& state) {
  std::vector<std::vector<std::string>> ids;
  for (const Facet& facet : state.facets) {
    std::vector<std::string>& row = ids.emplace_back();
    for (std::size_t v = 0; v < facet.values.size(); ++v) {
      // A value without a cue list still gets an id, computed from an empty list. Skipping it
      // would shift the ids of the values after it.
      row.push_back(generator::value_id(facet.property, v < facet.cues.size() ? facet.cues[v]
                                                                              : std::vector<std::string>{}));
    }
  }
  return ids;
}

// The id depends on the entity key and the value's content id only. Facet position, channel and
// cue do not enter the hash, so renumbering the facets leaves it unchanged.
std::string triple_id(const std::string& key, const std::string& vid) {
  const std::string texts[] = {"t", key, vid};
  return "t" + generator::hex16(generator::hash_texts(texts));
}

// Emits at most one triple per facet, entity and value, in that nesting order, with the earliest
// evidence as its channel and cue. Channels are the outer search loop: if cue 0 occurs in channel
// 1 and cue 1 in channel 0, the triple names channel 0 and cue 1. The caller passes per_entity
// with one zeroed slot per entity.
std::vector<Triple> build_triples(const EngineState& state, const std::vector<std::vector<std::string>>& vids,
                                  std::vector<std::uint64_t>& per_entity) {
  std::vector<Triple> triples;
  const std::size_t n = state.view.size();
  for (std::size_t f = 0; f < state.facets.size(); ++f) {
    const Facet& facet = state.facets[f];
    for (std::size_t e = 0; e < n; ++e) {
      const std::size_t read = read_count(state, e);
      for (std::size_t v = 0; v < value_count(facet); ++v) {
        // The last test guards the access to cue_words[v] below, since a facet may list more
        // values than cue groups.
        if (!has_bit(facet.column[e], v) || read == 0 || v >= facet.cue_words.size()) continue;
        const Group& cues = facet.cue_words[v];
        // Ends both search loops at the first hit. If it stays false, the bit is set but no read
        // channel holds one of the cues, and no triple is written.
        bool found = false;
        for (std::size_t c = 0; c < read && !found; ++c) {
          for (std::size_t k = 0; k < cues.size() && !found; ++k) {
            if (!observe::channel_contains_cue(state.view, e, c, cues[k])) continue;
            found = true;
            const std::string& key = state.view.keys[e];
            // The initializer follows the field order of Triple. Its fields are all strings, so
            // two swapped entries would still compile. The cue text comes from facet.cues, the
            // list parallel to cue_words, and is empty when that list is shorter.
            triples.push_back({triple_id(key, vids[f][v]), vids[f][v], key, facet_id(f), facet.values[v],
                               value_ref(f, v), std::string(corpus::channel_name(state.view.schedule[e][c])),
                               k < facet.cues[v].size() ? facet.cues[v][k] : std::string()});
            ++per_entity[e];
          }
        }
      }
    }
  }
  return triples;
}

std::vector<std::string> channel_names(std::span<const corpus::Channel> channels) {
  std::vector<std::string> names;
  for (corpus::Channel channel : channels) names.emplace_back(corpus::channel_name(channel));
  return names;
}

// Looks up the whole key first, then the part before its first '#': src/a.cpp#run falls back to
// src/a.cpp. Trying the whole key first also finds a file whose own path contains '#'. With no
// match the list is empty.
std::vector<std::string> revisions_of(const std::map<std::string, std::vector<std::string>>& revs,
                                      const std::string& key) {
  if (auto found = revs.find(key); found != revs.end()) return found->second;
  const std::size_t hash = key.find('#');
  if (hash != std::string::npos) {
    if (auto found = revs.find(key.substr(0, hash)); found != revs.end()) return found->second;
  }
  return {};
}

// The undeterminable and triples vectors are indexed by entity and must hold an entry for each one
// in the view.
std::vector<EntityOut> build_entities(const EngineState& state, const std::vector<std::uint64_t>& undeterminable,
                                      const std::vector<std::uint64_t>& triples,
                                      const std::map<std::string, std::vector<std::string>>& revs) {
  std::vector<EntityOut> out;
  const std::size_t n = state.view.size();
  out.reserve(n);
  for (std::size_t e = 0; e < n; ++e) {
    EntityOut& entity = out.emplace_back();
    entity.key = state.view.keys[e];
    entity.channels = channel_names(state.view.schedule[e]);
    // The read channels are a prefix of the schedule. There is one name per scheduled channel and
    // read_count is clamped to the schedule, so the end iterator stays within the names.
    entity.read.assign(entity.channels.begin(), entity.channels.begin() + read_count(state, e));
    entity.open_pairs = state.pairs.open_degree[e];
    entity.indiscernible_from = state.pairs.indiscernible_degree[e];
    // An indiscernible partner outweighs open pairs: 0 open and 0 indiscernible is individuated, 3
    // and 0 is resolved, 3 and 1 is cell. A resolved entity therefore still has open pairs.
    entity.status = entity.open_pairs + entity.indiscernible_from == 0 ? "individuated"
                    : entity.indiscernible_from != 0                   ? "cell"
                                                                       : "resolved";
    entity.undeterminable_pairs = undeterminable[e];
    entity.triples = triples[e];
    entity.revs = revisions_of(revs, entity.key);
    entity.snippet = state.view.snippets[e];
  }
  return out;
}

std::vector<FacetOut> build_facets(const EngineState& state, const std::vector<std::vector<std::string>>& vids) {
  std::vector<FacetOut> out;
  for (std::size_t f = 0; f < state.facets.size(); ++f) {
    const Facet& facet = state.facets[f];
    FacetOut& item = out.emplace_back();
    item.id = facet_id(f);
    item.property = facet.property;
    item.block = facet.block.size();
    item.call = facet.call;
    item.gain = facet.gain;
    item.address = facet.address;
    // The column is copied whole, one bit set per entity in the view's order, which is also the
    // order of Report::entities.
    item.sets = facet.column;
    for (std::size_t v = 0; v < facet.values.size(); ++v) {
      ValueOut& value = item.values.emplace_back();
      value.id = value_ref(f, v);
      value.vid = vids[f][v];
      value.name = facet.values[v];
      if (v < facet.cues.size()) value.cues = facet.cues[v];
      // Counts set bits, not triples. An entity whose bit is set but whose cues are not found in
      // its read channels is a carrier without a triple.
      value.carriers = static_cast<std::uint64_t>(
          std::count_if(facet.column.begin(), facet.column.end(), [&](std::uint64_t set) { return has_bit(set, v); }));
    }
  }
  return out;
}

// Refines the set of all entities into a tree and flattens it breadth first, so a parent stands
// before its children in the output. Without facets the tree has no nodes at all, not even a root.
TreeOut build_tree(const EngineState& state) {
  TreeOut tree;
  if (state.facets.empty()) return tree;
  const auto columns = engine::facet_columns(state);
  std::vector<std::uint64_t> all(state.view.size());
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  calculus::TreeNode root = calculus::refine_cells(columns, std::move(all), 0, 0);
  // Has to run before the walk, which only copies the pair counts, target and regime off the
  // nodes.
  calculus::tally_node_pairs(root, state.params.theta);

  // The pointers lead into root, which is not changed during the walk, so they stay valid while
  // queued.
  struct Queued {
    const calculus::TreeNode* node;
    std::optional<std::string> parent;
    std::string nid;
  };
  std::deque<Queued> queue;
  queue.push_back({&root, std::nullopt, generator::node_id(keys_of(state, root.members))});
  while (!queue.empty()) {
    // Moved out before pop_front destroys the element. Later pushes to the queue cannot affect
    // this local item.
    Queued item = std::move(queue.front());
    queue.pop_front();
    const calculus::TreeNode& node = *item.node;
    // This reference into the vector holds until the next emplace_back. The loop body appends only
    // to the queue, not to tree.nodes.
    NodeOut& out = tree.nodes.emplace_back();
    out.nid = item.nid;
    out.parent = std::move(item.parent);
    out.depth = node.depth;
    out.members = keys_of(state, node.members);
    if (node.facet) out.facet = facet_id(*node.facet);
    for (const calculus::TreeNode& child : node.children) {
      // Computed once per child and used both in the parent's children list and as the child's own
      // nid, so the two links agree.
      std::string nid = generator::node_id(keys_of(state, child.members));
      out.children.push_back(nid);
      queue.push_back({&child, out.nid, std::move(nid)});
    }
    out.cross_cert = node.cross_cert;
    out.cross_open = node.cross_open;
    const calculus::NodeShares shares = calculus::node_shares(node);
    out.a = shares.a;
    out.o = shares.o;
    out.w = shares.w;
    out.target = node.target;
    out.regime = node.regime;
    switch (node.regime) {
      case Regime::Satisfied: ++tree.satisfied; break;
      case Regime::Feasible: ++tree.feasible; break;
      case Regime::Infeasible: ++tree.infeasible; break;
      case Regime::Leaf: break;
    }
    // Leaves enter none of the regime counters, so internal equals satisfied plus feasible plus
    // infeasible.
    if (node.regime != Regime::Leaf) ++tree.internal;
    tree.depth = std::max(tree.depth, node.depth);
  }
  return tree;
}

// Sorts the recorded acts into counters. Of 5 acts with 1 malformed and 3 committed, 1 is inert,
// and the two translation counters add up to 4.
void tally_acts(const EngineState& state, Report& report) {
  for (const VirtualRec& act : state.virtual_records) {
    ++report.proposals.total;
    if (act.malformed) {
      ++report.proposals.malformed;
      // A malformed act counts in total and malformed only; its translation and claims are left
      // out of the sums.
      continue;
    }
    ++(act.committed ? report.proposals.committed : report.proposals.inert);
    // Any translation text other than "quiescent" is counted as contested.
    ++(act.translation == "quiescent" ? report.translations.quiescent : report.translations.contested);
    report.claims.on_shell += act.claims.on_shell;
    report.claims.unwitnessed += act.claims.unwitnessed;
    report.claims.contradicted += act.claims.contradicted;
  }
}

// The nesting is facet, value, cue. count_from_groups expects this shape, and
// are_the_facets_columns compares against it.
std::vector<std::vector<Group>> all_groups(const EngineState& state) {
  std::vector<std::vector<Group>> groups;
  for (const Facet& facet : state.facets) groups.push_back(facet.cue_words);
  return groups;
}

// Whether value sets recomputed with these cue groups and channels would
// be the facets' columns: every probe keeps those as the facets' own cues
// witnessed in any read channel.
bool are_the_facets_columns(const EngineState& state, const std::vector<std::vector<Group>>& groups,
                            std::optional<std::span<const corpus::Channel>> kinds) {
  // No channel list means no restriction. A given list is equivalent when it names each of
  // kChannels, in whatever order.
  if (kinds && !std::all_of(std::begin(corpus::kChannels), std::end(corpus::kChannels), [&](corpus::Channel c) {
        return std::find(kinds->begin(), kinds->end(), c) != kinds->end();
      })) {
    return false;
  }
  return groups == all_groups(state);
}

// V from value sets recomputed with the given cue groups per facet. For
// the facets' own columns the engine's pair table holds the counts.
calculus::CertifiedCount count_from_groups(const EngineState& state, const std::vector<std::vector<Group>>& groups,
                                          std::optional<std::span<const corpus::Channel>> kinds) {
  const std::size_t n = state.view.size();
  if (are_the_facets_columns(state, groups, kinds)) return {state.pairs.certified, individuated_in(state.pairs, n)};
  std::vector<std::vector<std::uint64_t>> columns;
  for (const auto& facet_groups : groups) {
    // The reference is used up before the next emplace_back, which may reallocate the outer
    // vector. Entities start with the empty set 0.
    std::vector<std::uint64_t>& column = columns.emplace_back(n, 0);
    for (std::size_t e = 0; e < n; ++e) column[e] = observe::first_witnessing_cue(state.view, e, facet_groups, kinds);
  }
  return calculus::count_certified(n, columns_of(columns));
}

// Reports which share of the pairs would be certified if cues counted only in the head, then in
// head and symbols, then in all three listed channels. The cue groups stay the same for the three
// rows. A run without facets has no rows.
std::vector<std::pair<std::string, double>> build_ablation(const EngineState& state) {
  std::vector<std::pair<std::string, double>> out;
  if (state.facets.empty()) return out;
  using corpus::Channel;
  static constexpr Channel kHead[] = {Channel::Head};
  static constexpr Channel kHeadSymbols[] = {Channel::Head, Channel::Symbols};
  static constexpr Channel kAll[] = {Channel::Head, Channel::Symbols, Channel::Body};
  const auto groups = all_groups(state);
  const std::pair<const char*, std::span<const Channel>> sets[] = {
      {"head", kHead}, {"head+symbols", kHeadSymbols}, {"all", kAll}};
  for (const auto& [name, kinds] : sets) {
    out.emplace_back(name, share(count_from_groups(state, groups, kinds).certified,
                                 calculus::pair_count(state.view.size())));
  }
  return out;
}

// The standard library has no hash for tuples. Multiplication binds tighter than ^, so (1, 2, 3)
// gives 1000003 ^ 20014 ^ 3 = 986222. Collisions cost only time, because the set compares whole
// tuples.
struct PositionHash {
  std::size_t operator()(const std::tuple<std::size_t, std::size_t, std::size_t>& p) const {
    return std::get<0>(p) * 1000003u ^ std::get<1>(p) * 10007u ^ std::get<2>(p);
  }
};
using PositionSet = std::unordered_set<std::tuple<std::size_t, std::size_t, std::size_t>, PositionHash>;

// Measures how much rests on cues that a single entity witnesses. The first pass finds these cues,
// the second counts set bits supported by nothing else, and the last part recomputes the certified
// pairs without them. Cues are identified by facet, value and cue position, so the same cue under
// two values is counted twice.
SingularOut build_singular(const EngineState& state) {
  SingularOut out;
  const std::size_t n = state.view.size();
  PositionSet singular;
  for (std::size_t f = 0; f < state.facets.size(); ++f) {
    const Facet& facet = state.facets[f];
    for (std::size_t v = 0; v < facet.cue_words.size(); ++v) {
      for (std::size_t k = 0; k < facet.cue_words[v].size(); ++k) {
        ++out.cues;
        std::size_t witnesses = 0;
        // Stops at the second witness, since only the difference between none, one and more
        // matters.
        for (std::size_t e = 0; e < n && witnesses < 2; ++e) {
          if (witnessed(state, e, facet.cue_words[v][k])) ++witnesses;
        }
        // A cue that no entity witnesses is not singular and stays in the groups used below.
        if (witnesses == 1) singular.insert({f, v, k});
      }
    }
  }
  out.singular = singular.size();
  // With no singular cue the second pass could count nothing, so its repeated channel searches are
  // skipped.
  if (!singular.empty()) {
    for (std::size_t f = 0; f < state.facets.size(); ++f) {
      const Facet& facet = state.facets[f];
      for (std::size_t e = 0; e < n; ++e) {
        for (std::size_t v = 0; v < value_count(facet) && v < facet.cue_words.size(); ++v) {
          if (!has_bit(facet.column[e], v)) continue;
          // all_singular starts as true, so any is needed to keep out a set bit with no witnessed
          // cue. An entity that witnesses one singular and one shared cue is not counted.
          bool any = false, all_singular = true;
          for (std::size_t k = 0; k < facet.cue_words[v].size(); ++k) {
            if (!witnessed(state, e, facet.cue_words[v][k])) continue;
            any = true;
            all_singular = all_singular && singular.contains({f, v, k});
          }
          if (any && all_singular) ++out.triples_only_singular;
        }
      }
    }
  }
  std::vector<std::vector<Group>> without;
  for (std::size_t f = 0; f < state.facets.size(); ++f) {
    std::vector<Group>& groups = without.emplace_back();
    for (std::size_t v = 0; v < state.facets[f].cue_words.size(); ++v) {
      // A group is added even if it loses all its cues. Dropping it would move the later values to
      // other bit positions.
      Group& group = groups.emplace_back();
      for (std::size_t k = 0; k < state.facets[f].cue_words[v].size(); ++k) {
        if (!singular.contains({f, v, k})) group.push_back(state.facets[f].cue_words[v][k]);
      }
    }
  }
  // If nothing was removed, these groups equal the facets' own and the counts come straight from
  // the pair table.
  const calculus::CertifiedCount count = count_from_groups(state, without, std::nullopt);
  out.value_without = share(count.certified, calculus::pair_count(n));
  out.individuated_without = count.individuated;
  return out;
}

// The hash depends on order. That suits extensions, which build_concepts collects in ascending
// entity order, so equal sets are equal vectors.
struct ExtensionHash {
  std::size_t operator()(const std::vector<std::uint64_t>& members) const {
    std::size_t h = members.size();
    for (std::uint64_t m : members) h = h * 1000003u ^ m;
    return h;
  }
};

// One distinct set of entities with the facet values that select exactly that set. A concept
// receives its first value right after it is created, so values.front() is valid in the sort.
struct Concept {
  std::vector<std::uint64_t> extension;
  std::vector<std::pair<std::size_t, std::size_t>> values;  // (facet, value)
};

bool contains_all(const std::unordered_set<std::uint64_t>& outer, const std::vector<std::uint64_t>& inner) {
  return std::all_of(inner.begin(), inner.end(), [&](std::uint64_t e) { return outer.contains(e); });
}

// Merges values with the same carriers into one concept, numbers the concepts from the largest
// extension down, and links each to its nearest supersets.
std::vector<ConceptOut> build_concepts(const EngineState& state) {
  const std::size_t n = state.view.size();
  std::vector<Concept> concepts;
  std::unordered_map<std::vector<std::uint64_t>, std::size_t, ExtensionHash> by_extension;
  for (std::size_t f = 0; f < state.facets.size(); ++f) {
    const Facet& facet = state.facets[f];
    for (std::size_t v = 0; v < value_count(facet); ++v) {
      std::vector<std::uint64_t> extension;
      for (std::size_t e = 0; e < n; ++e) {
        if (has_bit(facet.column[e], v)) extension.push_back(e);
      }
      // A value carried by nobody forms no concept; its empty set would lie below all the others.
      if (extension.empty()) continue;
      // try_emplace copies the key, so the extension can be moved into the new concept afterwards.
      // The stored index is the position that concept is about to take.
      auto [at, added] = by_extension.try_emplace(extension, concepts.size());
      if (added) concepts.push_back({std::move(extension), {}});
      concepts[at->second].values.emplace_back(f, v);
    }
  }
  // Ties are broken by the first (facet, value) pair. A pair belongs to one concept only, so no
  // two compare equal and the numbering is deterministic.
  std::stable_sort(concepts.begin(), concepts.end(), [](const Concept& a, const Concept& b) {
    if (a.extension.size() != b.extension.size()) return a.extension.size() > b.extension.size();
    return a.values.front() < b.values.front();
  });
  // Built after the sort, so that sets[i] belongs to concepts[i].
  std::vector<std::unordered_set<std::uint64_t>> sets;
  sets.reserve(concepts.size());
  for (const Concept& c : concepts) sets.emplace_back(c.extension.begin(), c.extension.end());
  // Strictly above: more members, every member of the smaller inside.
  auto above = [&](std::size_t outer, std::size_t inner) {
    return concepts[outer].extension.size() > concepts[inner].extension.size() &&
           contains_all(sets[outer], concepts[inner].extension);
  };
  std::vector<ConceptOut> out;
  for (std::size_t i = 0; i < concepts.size(); ++i) {
    ConceptOut& item = out.emplace_back();
    item.id = "c" + std::to_string(i + 1);
    for (const auto& [f, v] : concepts[i].values) {
      const std::string& name = state.facets[f].values[v];
      // A name shared by values of several facets is listed once, while values keeps each
      // reference, so the two lists can differ in length.
      if (std::find(item.names.begin(), item.names.end(), name) == item.names.end()) item.names.push_back(name);
      item.values.push_back(value_ref(f, v));
    }
    item.extension = keys_of(state, concepts[i].extension);
    // Larger extensions sort first, so every concept above i stands before it.
    std::vector<std::size_t> candidates;
    for (std::size_t j = 0; j < i; ++j) {
      if (above(j, i)) candidates.push_back(j);
    }
    for (std::size_t j : candidates) {
      // Keeps a candidate only if no other candidate lies between it and concept i. With
      // extensions {1,2,3,4}, {1,2,3} and {1,2}, the third has two candidates, but the first also
      // contains the second, so only c2 is listed as broader.
      const bool direct = std::none_of(candidates.begin(), candidates.end(),
                                       [&](std::size_t c) { return c != j && above(j, c); });
      if (direct) item.broader.push_back("c" + std::to_string(j + 1));
    }
  }
  return out;
}

}  // namespace

// Facets are numbered from 1 but values from 0: index 0 becomes f1, and facet 1 with value 0
// becomes f2v0.
std::string facet_id(std::size_t facet) { return "f" + std::to_string(facet + 1); }
std::string value_ref(std::size_t facet, std::size_t value) {
  return facet_id(facet) + "v" + std::to_string(value);
}

// Takes facts by value so its strings and sources can be moved into the report. facts.revs is not
// moved, because build_entities reads it later. state.generator must point to a generator.
Report build_report(const EngineState& state, RunFacts facts) {
  Report report;
  const std::size_t n = state.view.size();
  report.tool = kToolName;
  report.version = kToolVersion;
  report.target = std::move(facts.target);
  report.unit = std::move(facts.unit);
  report.generator = state.generator->label();
  report.params = {state.params.theta, state.params.budget, state.params.closure, state.params.seed};
  report.seconds = facts.seconds;
  report.generator_seconds = state.generator->seconds();
  report.calls = state.generator->calls();
  report.probes = state.view.probes;
  report.generations = state.generations;
  report.stop = state.stop;
  report.files_skipped = facts.files_skipped;
  report.entities_dropped = state.view.unreadable;
  report.sources = std::move(facts.sources);
  report.n = n;
  report.pairs = calculus::pair_count(state.pairs.n);
  report.value = calculus::table_value(state.pairs);
  report.certified = state.pairs.certified;
  report.open = state.pairs.open;
  report.indiscernible = state.pairs.indiscernible;
  report.individuated = individuated_in(state.pairs, state.pairs.n);
  // Counts entities without an indiscernible partner, individuated ones included, so this total is
  // larger than the number of entities with status "resolved" whenever one is individuated. The
  // pair table must hold a degree for each entity of the view.
  for (std::size_t e = 0; e < n; ++e) {
    if (state.pairs.indiscernible_degree[e] == 0) ++report.resolved;
  }

  report.cells = build_cells(state);
  const std::vector<std::uint64_t> undeterminable = undeterminable_counts(state);
  const std::vector<std::vector<std::string>> vids = value_ids(state);
  // Must have n zeros before build_triples, which increments by entity index.
  std::vector<std::uint64_t> triple_counts(n, 0);
  report.triples = build_triples(state, vids, triple_counts);
  report.entities = build_entities(state, undeterminable, triple_counts, facts.revs);
  report.facets = build_facets(state, vids);
  report.tree = build_tree(state);
  tally_acts(state, report);
  report.ablation = build_ablation(state);
  report.singular = build_singular(state);
  report.concepts = build_concepts(state);
  report.virtual_acts = state.virtual_records;
  report.trajectory = state.trajectory;
  return report;
}

}  // namespace ruvo::report
