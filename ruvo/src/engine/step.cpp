/*
 * Carries out the two moves that advance a run: reading one more channel of an entity, and asking
 * the generator for a facet that splits a cell. A proposal's claims are compared with what its
 * cues witness in the channels read so far, and disputes lead to probes, retractions and at most
 * one revision. The witnessed codes, not the claims, then decide whether the facet is committed.
 * Both moves change one shared EngineState in place, so facet columns, pair table, code index and
 * cells have to be brought forward together, and both leave acts in the record.
 */
#include "engine/step.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "corpus/entity.h"
#include "text/controls.h"

namespace ruvo::engine {
namespace {

using sorvani::json::Value;
using Codes = std::vector<std::uint64_t>;

constexpr const char* kTranslationDemand = "translation demand";
constexpr const char* kUnwitnessable = "unwitnessable at this receiver";

Value strings_value(const std::vector<std::string>& texts) {
  Value list = Value::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// "[  3/40]   0m07s  cell of 12   <message>  V=0.412 (probes 9)"
void print_progress(EngineState& state, std::uint64_t cell_size, const std::string& message) {
  if (!state.console) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - state.started);
  // Whole seconds are split into minutes and a two-digit rest: 127 seconds print as 2m07s.
  const auto seconds = static_cast<unsigned long long>(elapsed.count());
  char head[160];
  std::snprintf(head, sizeof head, "[%3llu/%llu] %3llum%02llus  cell of %-4llu ",
                static_cast<unsigned long long>(state.generations), static_cast<unsigned long long>(state.params.budget),
                seconds / 60, seconds % 60, static_cast<unsigned long long>(cell_size));
  char tail[96];
  std::snprintf(tail, sizeof tail, "  V=%.3f (probes %llu)\n", engine_value(state),
                static_cast<unsigned long long>(state.view.probes));
  // The message quotes the generator's names, which may hold anything.
  state.console(head + text::escape_controls(message) + tail);
}

// The witnessed code of every entity of the corpus for the proposal's cues.
Codes witnessed_codes(const EngineState& state, const generator::FacetProposal& proposal) {
  Codes codes(state.view.size());
  for (std::uint64_t e = 0; e < codes.size(); ++e) {
    codes[e] = observe::first_witnessing_cue(state.view, e, proposal.cue_words);
  }
  return codes;
}

// Turns claims into codes of the same shape as the witnessed ones, so both can go through the same
// pair comparison. Group g sets bit g % 64: group 2 gives code 4, and group 65 shares bit 1 with
// group 1. Entities without a claim, and retracted ones, keep code 0.
Codes claimed_codes(std::uint64_t n, const generator::Assignment& assignment,
                    const std::set<std::uint64_t>& retracted) {
  Codes codes(n, 0);
  for (const auto& [e, g] : assignment) {
    if (!retracted.contains(e)) codes[e] = std::uint64_t{1} << (g % 64);
  }
  return codes;
}

// Looks at this one column by itself, without the committed facets, and at pairs among the given
// members.
calculus::PairList pairs_certified_by(const Codes& codes, const std::vector<std::uint64_t>& members) {
  const calculus::ColumnView column(codes);
  return calculus::certified_pairs_among(std::span(&column, 1), members);
}

calculus::PairList difference(const calculus::PairList& a, const calculus::PairList& b) {
  calculus::PairList out;
  // set_difference needs both lists sorted in the same pair order; on unsorted lists the result
  // would be meaningless.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

bool has_unread_channel(const observe::ReceiverView& view, std::uint64_t e) {
  // next[e] is the position in the entity's schedule of the channel to read next, so reaching the
  // schedule's size means everything has been read.
  return view.next[e] < view.schedule[e].size();
}

// Keeps the claims the engine can act on: shown members, groups that exist.
// The generators promise this; a slip of theirs must not reach an index.
generator::Assignment usable_claims(const generator::Assignment& claims, const generator::FacetProposal& proposal) {
  generator::Assignment usable;
  for (const auto& [e, g] : claims) {
    // The binary search needs proposal.shown in ascending order, or good claims could be dropped.
    // The bound on g is what lets later code index proposal.values without checking.
    if (g < proposal.values.size() && std::binary_search(proposal.shown.begin(), proposal.shown.end(), e)) {
      usable[e] = g;
    }
  }
  return usable;
}

std::map<std::string, std::string> claim_names(const EngineState& state, const generator::FacetProposal& proposal,
                                               const generator::Assignment& assignment,
                                               const std::set<std::uint64_t>& left_out) {
  std::map<std::string, std::string> names;
  for (const auto& [e, g] : assignment) {
    // Indexes values unchecked, so the assignment must have passed through usable_claims.
    if (!left_out.contains(e)) names[state.view.keys[e]] = proposal.values[g];
  }
  return names;
}

ClaimCounts count_claims(const generator::Assignment& assignment, const Codes& witnessed) {
  ClaimCounts counts;
  for (const auto& [e, g] : assignment) {
    // Code 0 is tested first, because it would otherwise fail the bit test and count as
    // contradicted. For a claim of group 2 the tested bit is 4: witnessed code 6 is on shell, code
    // 1 contradicted.
    if (witnessed[e] == 0) {
      ++counts.unwitnessed;
    } else if (witnessed[e] & (std::uint64_t{1} << (g % 64))) {
      ++counts.on_shell;
    } else {
      ++counts.contradicted;
    }
  }
  return counts;
}

// The pair table with the witnessed codes committed, or none when they are
// inert: nothing witnessed, the column of a committed facet again, or no
// pair status they would change. The table is made once, for the verdict
// and the commit alike.
std::optional<calculus::PairTable> committed_table(const EngineState& state, const Codes& witnessed) {
  if (std::all_of(witnessed.begin(), witnessed.end(), [](std::uint64_t code) { return code == 0; })) return {};
  for (const Facet& facet : state.facets) {
    if (facet.column == witnessed) return {};
  }
  // Works on a copy, so an inert proposal leaves the state's pair table as it was.
  calculus::PairTable applied = state.pairs;
  calculus::apply_facet_column(applied, facet_columns(state), witnessed);
  if (!calculus::statuses_rose(state.pairs, applied)) return {};
  return applied;
}

// The sorted, distinct word ids of every cue of every committed facet.
observe::WordSet used_cue_words(const EngineState& state) {
  observe::WordSet used;
  for (const Facet& facet : state.facets) {
    for (const observe::Group& group : facet.cue_words) {
      for (const observe::Cue& cue : group) used.ids.insert(used.ids.end(), cue.begin(), cue.end());
    }
  }
  std::sort(used.ids.begin(), used.ids.end());
  used.ids.erase(std::unique(used.ids.begin(), used.ids.end()), used.ids.end());
  return used;
}

// The working state of one check loop.
struct Check {
  // The latest claim per entity. A retraction does not erase the entry; the retracted set masks it
  // when codes and final names are made.
  generator::Assignment working;
  std::set<std::uint64_t> retracted;
  // Allows a single revision per proposal; when a second one would be needed the check ends as
  // contested.
  bool revised = false;
};

// Probes or retracts the first endpoint of a disputed pair that shows
// nothing of the facet: the endpoint, or none when every disputed pair has
// both endpoints witnessed.
std::optional<std::uint64_t> act_on_demand(EngineState& state, const generator::FacetProposal& proposal,
                                           const calculus::PairList& disputed, const Codes& witnessed, Check& check) {
  for (const auto& [a, b] : disputed) {
    // Handles one endpoint and returns, because a single probe or retraction can settle several
    // pairs. The caller must refresh that endpoint's witnessed code and work out the disputes
    // again before the next call.
    for (std::uint64_t endpoint : {a, b}) {
      if (witnessed[endpoint] != 0) continue;
      if (has_unread_channel(state.view, endpoint)) {
        probe_entity(state, endpoint, kTranslationDemand, proposal.call);
      } else {
        // With no channel left to read, the claim cannot be witnessed any more. Retracting it
        // turns its claimed code to 0 on the next pass.
        check.retracted.insert(endpoint);
        Value fields = Value::object();
        fields["entity"] = state.view.keys[endpoint];
        fields["call"] = proposal.call;
        // at() throws for an entity without a working claim, so both ends of a disputed pair must
        // have one.
        fields["claim"] = proposal.values[check.working.at(endpoint)];
        fields["reason"] = kUnwitnessable;
        push_act(state, "retract", std::move(fields));
      }
      return endpoint;
    }
  }
  return std::nullopt;
}

// Lays the generator's second answer over the working claims. Entities the revision leaves out
// keep their claim, and retracted ones stay retracted even if it names them. With claims 3:0 and
// 5:1, a revision of 5:0 and 7:1 counts two changes and leaves entity 3 in group 0.
void revise_once(EngineState& state, const generator::FacetProposal& proposal, const Codes& witnessed,
                 Check& check) {
  const generator::Assignment revision =
      usable_claims(state.generator->revise(state.view, proposal, witnessed), proposal);
  // Counted before the revision is merged in; afterwards nothing would differ.
  std::uint64_t changed = 0;
  for (const auto& [e, g] : revision) {
    auto found = check.working.find(e);
    if (found == check.working.end() || found->second != g) ++changed;
  }
  Value fields = Value::object();
  fields["call"] = state.generator->calls();
  fields["of"] = proposal.call;
  fields["changed"] = changed;
  push_act(state, "revise", std::move(fields));
  for (const auto& [e, g] : revision) check.working[e] = g;
  check.revised = true;
}

void record_malformed(EngineState& state, const std::vector<std::uint64_t>& cell) {
  const std::uint64_t m = cell.size();
  // A malformed answer counts against the cell just as an inert proposal does.
  ++state.cell_misses[cell];
  const std::uint64_t call = state.generator->calls();
  Value fields = Value::object();
  fields["block"] = m;
  fields["call"] = call;
  push_act(state, "malformed", std::move(fields));
  VirtualRec record;
  record.call = call;
  record.block = m;
  record.malformed = true;
  state.virtual_records.push_back(std::move(record));
  print_progress(state, m, "malformed proposal");
}

// After the codes of `entity` changed: its pairs, the tree's log of what
// moved, the entity's cell, and what the loop must look at again.
void follow_changed_codes(EngineState& state, std::uint64_t entity, const std::vector<std::uint64_t>& before) {
  const std::vector<calculus::ColumnView> columns = facet_columns(state);
  // Made afresh, they already hold the new codes.
  const bool made_afresh = keep_up_with_columns(state, columns);
  std::vector<calculus::CertifiedFlip> flips;
  calculus::recompute_entity_pairs(state.pairs, state.codes, columns, entity, before, &flips);
  ++state.revision;
  state.risen.push_back(entity);
  // A pair no longer certified leaves both its entities more uncertain.
  for (const calculus::CertifiedFlip& flip : flips) {
    // The flipped pair contains the probed entity, so the other end is the one to add: for entity
    // 7 and the pair (3, 7) that is 3.
    if (flip.delta < 0) state.risen.push_back(flip.a == entity ? flip.b : flip.a);
  }
  TreeCache& cache = state.tree;
  // Without a cached tree there is nothing to replay onto, so no log is kept.
  if (cache.tree) {
    cache.moved.push_back(entity);
    cache.flips.insert(cache.flips.end(), flips.begin(), flips.end());
    // Past a few flips per entity, building the tree whole is cheaper
    // than replaying them, and the log stays linear in the entities.
    if (cache.flips.size() > 4 * state.pairs.n) cache.drop();
  }
  if (made_afresh) return;
  // The pairs were recomputed above; now the index is moved from the old code to the new one,
  // column by column.
  for (std::size_t k = 0; k < columns.size(); ++k) calculus::recode_item(state.codes, k, entity, before[k], columns[k][entity]);
  calculus::LiveCells& cells = state.cells;
  const calculus::CellMove move = calculus::move_to_cell(cells, columns, entity);
  // The members it left were indiscernible from it; now they may have their
  // first open pair.
  const std::vector<std::uint64_t>& left = cells.members[move.from];
  state.risen.insert(state.risen.end(), left.begin(), left.end());
  state.changed_cells.push_back(move.from);
  state.changed_cells.push_back(move.to);
}

}  // namespace

// Reads the entity's next scheduled channel and brings the committed facets up to date with it.
// The caller must make sure an unread channel is left, since the schedule is indexed without a
// check. A proposal still being checked is not among the facets, so its codes are the caller's to
// refresh.
void probe_entity(EngineState& state, std::uint64_t entity, const std::string& reason,
                  std::optional<std::uint64_t> call) {
  observe::ReceiverView& view = state.view;
  const corpus::Channel channel = view.schedule[entity][view.next[entity]];
  // Advanced before the cues are looked up, so that the lookups below count this channel as read.
  ++view.next[entity];
  ++view.probes;
  bool changed = false;
  std::vector<std::uint64_t> before;  // the entity's codes as the pair table knows them
  before.reserve(state.facets.size());
  for (Facet& facet : state.facets) {
    const std::uint64_t code = observe::first_witnessing_cue(view, entity, facet.cue_words);
    // The old code is saved before it is overwritten, in facet order, as the pair and index
    // updates need it by column.
    before.push_back(facet.column[entity]);
    changed = changed || code != facet.column[entity];
    facet.column[entity] = code;
  }
  // Statuses follow from the codes alone: unchanged codes, unchanged pairs.
  if (changed) follow_changed_codes(state, entity, before);
  Value fields = Value::object();
  fields["entity"] = view.keys[entity];
  fields["channel"] = corpus::channel_name(channel);
  fields["reason"] = reason;
  // Read after the pair update, so the act shows the open degree the probe left behind.
  fields["open_degree"] = std::uint64_t{state.pairs.open_degree[entity]};
  if (call) fields["call"] = *call;
  push_act(state, "probe", std::move(fields));
}

// Describes a cell by the facets on which its members share the same nonzero code. Code 5 has bits
// 0 and 2 set, so a facet "size" with values a, b and c gives "size = a & c". Facets on which
// members differ, or show nothing, are left out, and the result may be empty.
std::string cell_address(const EngineState& state, const std::vector<std::uint64_t>& cell) {
  std::vector<std::string> lines;
  if (cell.empty()) return {};
  for (const Facet& facet : state.facets) {
    const std::uint64_t code = facet.column[cell.front()];
    if (code == 0) continue;
    if (!std::all_of(cell.begin(), cell.end(), [&](std::uint64_t e) { return facet.column[e] == code; })) continue;
    std::vector<std::string> names;
    // The bound of 64 keeps the shift below the width of the code; a longer shift would be
    // undefined.
    for (std::size_t g = 0; g < facet.values.size() && g < 64; ++g) {
      if (code & (std::uint64_t{1} << g)) names.push_back(facet.values[g]);
    }
    lines.push_back((facet.property.empty() ? std::string("property") : facet.property) + " = " +
                    joined(names, " & "));
  }
  return joined(lines, "; ");
}

// Takes one proposal for the cell from request to verdict. The cell is held by value, so probes
// that rearrange the state's cells during the check leave the key for cell_misses intact.
void generation_step(EngineState& state, std::vector<std::uint64_t> cell) {
  const std::uint64_t m = cell.size();
  const std::string address = cell_address(state, cell);
  std::optional<generator::FacetProposal> offered =
      state.generator->propose(state.view, cell, address, state.rng, used_cue_words(state));
  if (!offered) return record_malformed(state, cell);
  generator::FacetProposal& proposal = *offered;
  // Filtered before anything else reads the claims, since entities and groups serve as indices
  // from here on.
  proposal.assignment = usable_claims(proposal.assignment, proposal);

  VirtualRec record;
  record.call = proposal.call;
  record.block = m;
  record.shown = proposal.shown.size();
  record.property = proposal.property;
  record.values = proposal.values;
  record.cues = proposal.cues;
  record.address = address;

  // The check works on a copy; proposal.assignment keeps the first claims for the counts and
  // initial names below.
  Check check{proposal.assignment, {}, false};
  // Only a probe changes what is witnessed, and only for the entity read.
  Codes witnessed = witnessed_codes(state, proposal);
  // A pass ends the loop, reads a channel, retracts a claim or uses up the one revision, so the
  // loop cannot run forever.
  for (;;) {
    const Codes claimed = claimed_codes(state.view.size(), check.working, check.retracted);
    const calculus::PairList claimed_pairs = pairs_certified_by(claimed, proposal.shown);
    const calculus::PairList witnessed_pairs = pairs_certified_by(witnessed, proposal.shown);
    const calculus::PairList disputed = difference(claimed_pairs, witnessed_pairs);
    const std::uint64_t unclaimed = difference(witnessed_pairs, claimed_pairs).size();
    // If the claims certify (1,2) and (1,3) and the cues only (1,2), the pass records {1, 0} and
    // goes on to act on (1,3).
    record.demand.push_back({disputed.size(), unclaimed});
    if (disputed.empty() && unclaimed == 0) {
      record.translation = "quiescent";
      break;
    }
    // With nothing disputed but some pairs unclaimed, this finds nothing to do, and the revision
    // below is the remaining way to settle them.
    if (const std::optional<std::uint64_t> acted = act_on_demand(state, proposal, disputed, witnessed, check)) {
      witnessed[*acted] = observe::first_witnessing_cue(state.view, *acted, proposal.cue_words);
      continue;
    }
    if (check.revised) {
      record.translation = "contested";
      break;
    }
    revise_once(state, proposal, witnessed, check);
  }

  const Codes final_codes = std::move(witnessed);
  // Measures the first claims, including those later retracted or revised, against the codes as
  // they stand after the check's probes.
  record.claims = count_claims(proposal.assignment, final_codes);
  record.claims_initial = claim_names(state, proposal, proposal.assignment, {});
  record.claims_final = claim_names(state, proposal, check.working, check.retracted);

  const std::string groups = joined(proposal.values, " | ");
  // The translation verdict plays no part here: a contested proposal is still committed if its
  // witnessed codes raise a pair status. The codes cover the whole corpus, so pairs outside the
  // cell count too.
  std::optional<calculus::PairTable> committed = committed_table(state, final_codes);
  if (!committed) {
    // The facet is dropped, but channels read during the check stay read and their effects on
    // committed facets remain.
    ++state.cell_misses[cell];
    Value fields = Value::object();
    fields["call"] = proposal.call;
    fields["property"] = proposal.property;
    fields["block"] = m;
    push_act(state, "inert", std::move(fields));
    print_progress(state, m, "inert \"" + proposal.property + "\" {" + groups + "}");
    state.virtual_records.push_back(std::move(record));
    return;
  }

  // Taken before the new table replaces the old: 412 certified pairs after and 400 before give a
  // gain of 12.
  const std::uint64_t gain = committed->certified - state.pairs.certified;
  state.pairs = std::move(*committed);
  record.gain = gain;
  record.committed = true;
  // A commit resets the count, so misses must follow one another to add up.
  state.cell_misses[cell] = 0;
  ++state.revision;
  Value fields = Value::object();
  fields["call"] = proposal.call;
  fields["property"] = proposal.property;
  fields["values"] = strings_value(proposal.values);
  fields["certified_gain"] = gain;
  fields["block"] = m;
  push_act(state, "commit", std::move(fields));
  // The proposal is moved from here, so the record and the act have to be filled in earlier; the
  // progress line reads the property from the stored facet.
  Facet facet{std::move(proposal), final_codes, address, gain};
  // The column count now differs from the one the cells were made for, which is how
  // keep_up_with_columns notices the commit.
  state.facets.push_back(std::move(facet));
  print_progress(state, m, "committed \"" + state.facets.back().property + "\" {" + groups + "} +" +
                               std::to_string(gain) + " pairs");
  state.virtual_records.push_back(std::move(record));
}

}  // namespace ruvo::engine
