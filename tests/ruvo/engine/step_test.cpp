/*
 * Takes single probes and generation steps on small states and checks the acts, the virtual
 * record, the pair counts and the console line each leaves. A step asks the script for a proposal,
 * then compares its claims with the codes the cues give, round by round: it probes unread text,
 * retracts a claim or asks for a revision, and ends in a commit or an inert act. A code has one
 * bit per group, so with two groups 1 is the first, 2 the second, 3 both and 0 neither. Steps are
 * called directly, so tests set by hand what the loop would have set.
 */
#include "engine/step.h"

#include <array>
#include <gtest/gtest.h>

#include <regex>

#include "engine_fixture.h"

namespace ruvo::engine {
namespace {

using namespace testing;
using generator::Assignment;
using Pairs = std::vector<std::array<std::uint64_t, 2>>;

// The elapsed time differs between runs, so "]  0m07s  cell" becomes "] Tm  cell" before
// comparing. The bracket in the pattern ties it to the time right after the step counter.
std::string without_times(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\] +\d+m\d\ds)"), "] Tm");
}

TEST(RuvoProbe, ReadsTheNextChannelAndFollowsTheCodes) {
  auto s = scripted_state(view_of({{"a.md", "intro", "", "mixer"}, {"b.md", "intro", "", "tempo"}}));
  Facet facet;
  // Assigns the proposal part of the facet alone; the column is filled in separately, one code per
  // entity.
  static_cast<generator::FacetProposal&>(facet) =
      proposal_of(s->state.view, "topic", {"mixer", "tempo"}, {0, 1}, {});
  facet.column = {0, 0};
  s->state.facets.push_back(facet);

  // Without a call number the act has no "call" field; the probe of b.md below passes 4 and gets
  // one.
  probe_entity(s->state, 0, "open pairs", std::nullopt);
  EXPECT_EQ(s->state.view.next[0], 2u);
  EXPECT_EQ(s->state.view.probes, 1u);
  EXPECT_EQ(s->state.facets[0].column, (calculus::Column{1, 0}));
  // Codes 1 and 0 leave the pair open, as b.md has no witness yet; only 1 against 2 certifies it.
  EXPECT_EQ(s->state.pairs.open, 1u);
  probe_entity(s->state, 1, "translation demand", 4);
  EXPECT_EQ(s->state.pairs.certified, 1u);
  EXPECT_EQ(act_lines(s->state),
            (std::vector<std::string>{
                R"({"n":1,"kind":"probe","channel":"body","entity":"a.md","open_degree":1,"reason":"open pairs"})",
                R"({"n":2,"kind":"probe","call":4,"channel":"body","entity":"b.md","open_degree":0,"reason":"translation demand"})"}));
}

TEST(RuvoGenerationStep, NoProposalIsAMalformedStep) {
  auto s = scripted_state(view_of({{"a", "alpha", "", ""}, {"b", "beta", "", ""}}));
  s->script->proposals.push_back(std::nullopt);
  // The console line shows this count against the budget, "[  1/40]"; generation_step leaves it to
  // its caller.
  s->state.generations = 1;
  generation_step(s->state, {0, 1});
  EXPECT_EQ(act_lines(s->state), (std::vector<std::string>{R"({"n":1,"kind":"malformed","block":2,"call":1})"}));
  VirtualRec expected;
  expected.call = 1;
  expected.block = 2;
  expected.malformed = true;
  ASSERT_EQ(s->state.virtual_records.size(), 1u);
  EXPECT_EQ(s->state.virtual_records[0], expected);
  // Misses are kept under the cell's members, while the act's "block" holds only their number.
  EXPECT_EQ(s->state.cell_misses.at(Members{0, 1}), 1u);
  EXPECT_EQ(without_times(s->console), "[  1/40] Tm  cell of 2    malformed proposal  V=0.000 (probes 0)\n");
}

TEST(RuvoGenerationStep, UnreadWitnessesAreProbedForUntilTheClaimHolds) {
  auto s = scripted_state(view_of(
      {{"a.md", "intro", "", "mixer"}, {"b.md", "intro", "", "tempo"}, {"c.md", "intro", "", "other words"}}));
  s->script->proposals.push_back(proposal_of(s->state.view, "topic", {"mixer", "tempo"}, {0, 1}, {{0, 0}, {1, 1}}));
  s->state.generations = 1;
  generation_step(s->state, {0, 1, 2});

  // Both probes show open_degree 0 although a.md already has a code the others lack: the column
  // does not count towards the pairs until the commit.
  EXPECT_EQ(act_lines(s->state),
            (std::vector<std::string>{
                R"({"n":1,"kind":"probe","call":1,"channel":"body","entity":"a.md","open_degree":0,"reason":"translation demand"})",
                R"({"n":2,"kind":"probe","call":1,"channel":"body","entity":"b.md","open_degree":0,"reason":"translation demand"})",
                R"({"n":3,"kind":"commit","block":3,"call":1,"certified_gain":1,"property":"topic","values":["mixer","tempo"]})"}));
  const VirtualRec& record = s->state.virtual_records.at(0);
  // One entry per round. The first number counts shown pairs that the claim separates and the
  // codes do not, the second those that the codes separate and the claim does not. After the first
  // probe the codes are 1 and 0, which is not yet enough, so the 1 stays for another round.
  EXPECT_EQ(record.demand, (Pairs{{1, 0}, {1, 0}, {0, 0}}));
  EXPECT_EQ(record.translation, "quiescent");
  EXPECT_EQ(record.claims, (ClaimCounts{2, 0, 0}));
  EXPECT_TRUE(record.committed);
  EXPECT_EQ(record.gain, 1u);
  EXPECT_EQ(record.shown, 2u);
  EXPECT_EQ(record.address, "");
  EXPECT_EQ(record.claims_initial, (std::map<std::string, std::string>{{"a.md", "mixer"}, {"b.md", "tempo"}}));
  ASSERT_EQ(s->state.facets.size(), 1u);
  // c.md was not shown, so its body stays unread and its code 0. Of the three pairs a-b is
  // certified and two are open, hence V=0.333.
  EXPECT_EQ(s->state.facets[0].column, (calculus::Column{1, 2, 0}));
  EXPECT_EQ(s->state.pairs.certified, 1u);
  EXPECT_EQ(s->state.pairs.open, 2u);
  EXPECT_EQ(without_times(s->console),
            "[  1/40] Tm  cell of 3    committed \"topic\" {mixer | tempo} +1 pairs  V=0.333 (probes 2)\n");
}

TEST(RuvoGenerationStep, AnUnwitnessableClaimIsRetracted) {
  auto s = scripted_state(view_of({{"a.md", "alpha", "", ""}, {"b.md", "beta tempo", "", ""}}));
  s->script->proposals.push_back(proposal_of(s->state.view, "topic", {"mixer", "tempo"}, {0, 1}, {{0, 0}, {1, 1}}));
  // One earlier miss, so that the reset to 0 at the end can be told from a count that was never
  // raised.
  s->state.cell_misses[Members{0, 1}] = 1;
  generation_step(s->state, {0, 1});

  EXPECT_EQ(act_lines(s->state),
            (std::vector<std::string>{
                R"({"n":1,"kind":"retract","call":1,"claim":"mixer","entity":"a.md","reason":"unwitnessable at this receiver"})",
                R"({"n":2,"kind":"commit","block":2,"call":1,"certified_gain":0,"property":"topic","values":["mixer","tempo"]})"}));
  const VirtualRec& record = s->state.virtual_records.at(0);
  // Retracting a.md's claim ends the demand: the claim no longer separates the pair, so nothing is
  // left to witness.
  EXPECT_EQ(record.demand, (Pairs{{1, 0}, {0, 0}}));
  // The retracted claim still counts, as unwitnessed, though claims_final has dropped it.
  EXPECT_EQ(record.claims, (ClaimCounts{1, 1, 0}));
  EXPECT_EQ(record.claims_initial.size(), 2u);
  EXPECT_EQ(record.claims_final, (std::map<std::string, std::string>{{"b.md", "tempo"}}));
  // Only indiscernible pairs became open: a commit all the same, which
  // clears the cell's misses.
  EXPECT_TRUE(record.committed);
  EXPECT_EQ(record.gain, 0u);
  EXPECT_EQ(s->state.pairs.open, 1u);
  EXPECT_EQ(s->state.cell_misses.at(Members{0, 1}), 0u);
}

TEST(RuvoGenerationStep, EqualWitnessesAreContestedAfterOneRevision) {
  auto s = scripted_state(
      view_of({{"a", "mixer tempo", "", ""}, {"b", "mixer tempo", "", ""}, {"c", "other", "", ""}}));
  s->script->proposals.push_back(proposal_of(s->state.view, "topic", {"mixer", "tempo"}, {0, 1}, {{0, 0}, {1, 1}}));
  generation_step(s->state, {0, 1, 2});
  // The commit carries the proposal's call 1, not the revision's call 2. It gains no certified
  // pair, but c has code 0 against 3, which turns two indiscernible pairs open.
  EXPECT_EQ(act_lines(s->state),
            (std::vector<std::string>{
                R"({"n":1,"kind":"revise","call":2,"changed":0,"of":1})",
                R"({"n":2,"kind":"commit","block":3,"call":1,"certified_gain":0,"property":"topic","values":["mixer","tempo"]})"}));
  const VirtualRec& record = s->state.virtual_records.at(0);
  // The script has no revision to give, so the second round finds the same pair unsettled and the
  // step ends contested instead of asking again.
  EXPECT_EQ(record.demand, (Pairs{{1, 0}, {1, 0}}));
  EXPECT_EQ(record.translation, "contested");
  // Both witness both groups, so both claims are on shell.
  EXPECT_EQ(record.claims, (ClaimCounts{2, 0, 0}));
  ASSERT_EQ(s->script->witnessed.size(), 1u);
  // The generator is given the codes of the whole cell, c included, though only a and b were
  // shown.
  EXPECT_EQ(s->script->witnessed[0], (std::vector<std::uint64_t>{3, 3, 0}));
}

TEST(RuvoGenerationStep, WitnessesTheClaimLeavesTogetherAskForARevision) {
  struct Case {
    const char* name;
    std::vector<Assignment> revisions;
    Pairs demand;
    const char* translation;
    std::map<std::string, std::string> claims_final;
  };
  // Only a is claimed, while the codes are 1 and 2, so the second number of the demand is 1. The
  // revision names b alone, and a's claim stays as it was.
  const std::vector<Case> cases = {
      {"the revision places the member", {{{1, 1}}}, {{0, 1}, {0, 0}}, "quiescent", {{"a", "mixer"}, {"b", "tempo"}}},
      {"an empty revision changes nothing", {}, {{0, 1}, {0, 1}}, "contested", {{"a", "mixer"}}},
  };
  for (const Case& c : cases) {
    auto s = scripted_state(view_of({{"a", "mixer", "", ""}, {"b", "tempo", "", ""}}));
    s->script->proposals.push_back(proposal_of(s->state.view, "topic", {"mixer", "tempo"}, {0, 1}, {{0, 0}}));
    // An empty queue makes the script answer with an empty assignment, which is counted as 0
    // changed.
    s->script->revisions.assign(c.revisions.begin(), c.revisions.end());
    generation_step(s->state, {0, 1});
    const VirtualRec& record = s->state.virtual_records.at(0);
    EXPECT_EQ(record.demand, c.demand) << c.name;
    EXPECT_EQ(record.translation, c.translation) << c.name;
    EXPECT_EQ(record.claims_initial, (std::map<std::string, std::string>{{"a", "mixer"}})) << c.name;
    EXPECT_EQ(record.claims_final, c.claims_final) << c.name;
    EXPECT_EQ(act_lines(s->state).at(0),
              std::string(R"({"n":1,"kind":"revise","call":2,"changed":)") + (c.revisions.empty() ? "0" : "1") +
                  R"(,"of":1})")
        << c.name;
  }
}

TEST(RuvoGenerationStep, InertProposals) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    Members shown;
    Assignment assignment;
    bool committed_before;  // the same facet committed once already
    ClaimCounts claims;
    Pairs demand;
  };
  // Three ways to add nothing: all codes 0, the same column again, and one shown member. In the
  // last there is no shown pair to demand anything, and the cues still give the column already
  // committed.
  const std::vector<Case> cases = {
      {"cues found nowhere", {"absent", "missing"}, {0, 1}, {{0, 0}, {1, 1}}, false, {0, 2, 0}, {{1, 0}, {0, 0}}},
      {"a column committed before", {"mixer", "tempo"}, {0, 1}, {{0, 0}, {1, 1}}, true, {2, 0, 0}, {{0, 0}}},
      {"one member shown", {"mixer", "tempo"}, {0}, {{0, 0}}, true, {1, 0, 0}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    auto s = scripted_state(view_of({{"a", "mixer", "", ""}, {"b", "tempo", "", ""}}));
    if (c.committed_before) {
      s->script->proposals.push_back(proposal_of(s->state.view, "topic", c.values, {0, 1}, {{0, 0}, {1, 1}}));
      generation_step(s->state, {0, 1});
      ASSERT_EQ(s->state.facets.size(), 1u) << c.name;
      // Numbering follows the length of this list, so the next act is number 1 again.
      s->state.acts.clear();
    }
    s->script->proposals.push_back(proposal_of(s->state.view, "topic", c.values, c.shown, c.assignment));
    generation_step(s->state, {0, 1});
    const VirtualRec& record = s->state.virtual_records.back();
    EXPECT_FALSE(record.committed) << c.name;
    EXPECT_EQ(record.claims, c.claims) << c.name;
    EXPECT_EQ(record.demand, c.demand) << c.name;
    // Taken from the end, because retractions can come before the inert act.
    EXPECT_EQ(act_lines(s->state).back(), R"({"n":)" + std::to_string(s->state.acts.size()) +
                                              R"(,"kind":"inert","block":2,"call":)" +
                                              std::to_string(s->script->calls()) + R"(,"property":"topic"})")
        << c.name;
    // An inert step counts as a miss, like a malformed one; the earlier commit had left none.
    EXPECT_EQ(s->state.cell_misses.at(Members{0, 1}), 1u) << c.name;
    EXPECT_NE(s->console.find("inert \"topic\" {" + c.values[0] + " | " + c.values[1] + "}"), std::string::npos);
  }
}

TEST(RuvoGenerationStep, TheAddressSaysWhatEveryMemberShares) {
  auto s = scripted_state(view_of(
      {{"a", "mixer bus", "", ""}, {"b", "mixer bus", "", ""}, {"c", "tempo", "", ""}, {"d", "mixer", "", ""}}));
  EXPECT_EQ(cell_address(s->state, {0, 1}), "");
  // The property is empty here, and the address then shows the word "property" in its place.
  s->script->proposals.push_back(proposal_of(s->state.view, "", {"mixer", "tempo"}, {0, 2}, {{0, 0}, {2, 1}}));
  // Shown members and claims go by entity index, so d is 3 even though it is third in the cell {0,
  // 1, 3}.
  s->script->proposals.push_back(proposal_of(s->state.view, "kind", {"bus", "mixer"}, {0, 3}, {{0, 0}, {3, 1}}));
  generation_step(s->state, {0, 1, 2, 3});
  generation_step(s->state, {0, 1, 3});
  ASSERT_EQ(s->state.facets.size(), 2u);
  EXPECT_EQ(s->state.facets[1].address, "property = mixer");
  // On the second facet a and b both have code 3, so both of its values are named, joined by "&";
  // facets are joined by "; ".
  EXPECT_EQ(cell_address(s->state, {0, 1}), "property = mixer; kind = bus & mixer");
  // A code the members do not share, or nothing witnessed, says nothing.
  EXPECT_EQ(cell_address(s->state, {0, 2}), "");
  // No proposal is needed here: the script notes the address it was given before it answers.
  s->script->proposals.push_back(std::nullopt);
  generation_step(s->state, {0, 1});
  EXPECT_EQ(s->script->addresses.back(), "property = mixer; kind = bus & mixer");
}

}  // namespace
}  // namespace ruvo::engine
