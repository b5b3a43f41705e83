/*
 * Drives the individuation loop, mostly with scripted proposals, and checks why it stops, which
 * acts it records and what its trajectory holds. Texts become a view and then a state; the script
 * is filled before the loop starts, and each generation step takes one proposal from its front. A
 * script that has run dry answers with no proposal, which counts as a miss of the cell, so a short
 * script is a case of its own. Parameters are given by position: theta, closure, budget, seed,
 * verbose. Entities are named by their index in the list.
 */
#include "engine/loop.h"

#include <gtest/gtest.h>

#include "engine/step.h"
#include "engine_fixture.h"
#include "generator/lexical.h"

namespace ruvo::engine {
namespace {

using namespace testing;

TEST(RuvoEngineState, StartsFromTheSeedWithEveryPairIndiscernible) {
  auto s = scripted_state(view_of({{"a", "x1x", "", ""}, {"b", "y1y", "", ""}, {"c", "z1z", "", ""}}),
                          {0.99, 2, 40, 0, false});
  // Seed 0 leaves the bare constant, as the seed is XORed into it; the seed 5 below changes two of
  // its bits.
  EXPECT_EQ(s->state.rng, 0x9e3779b97f4a7c15ull);
  EXPECT_EQ(s->state.pairs.indiscernible, 3u);
  EXPECT_EQ(engine_value(s->state), 0.0);
  auto seeded = scripted_state(view_of({{"a", "x", "", ""}}), {0.99, 2, 40, 5, false});
  EXPECT_EQ(seeded->state.rng, 5 ^ 0x9e3779b97f4a7c15ull);
  // The value is the share of pairs certified: 0 of 3 above, while a single entity has no pair at
  // all and counts as 1.
  EXPECT_EQ(engine_value(seeded->state), 1.0);
}

TEST(RuvoEngineState, VerboseRunsPrintEveryAct) {
  for (bool verbose : {false, true}) {
    auto s = scripted_state(view_of({{"a", "x", "", ""}}), {0.99, 2, 40, 1, verbose});
    sorvani::json::Value fields = sorvani::json::Value::object();
    fields["reason"] = "budget";
    push_act(s->state, "stop", fields);
    EXPECT_EQ(s->state.acts.at(0).n, 1u);
    // The act is kept either way; verbose adds the console line, which is two spaces, the kind and
    // the fields without n.
    EXPECT_EQ(s->console, verbose ? "  stop {\"reason\":\"budget\"}\n" : "");
  }
}

// One run of the loop and the stop reason expected of it. run_case does not read stop, so tests
// that check something else leave it empty.
struct StopCase {
  const char* name;
  std::vector<Texts> entities;
  EngineParams params;
  std::vector<std::optional<generator::FacetProposal>> proposals;
  const char* stop;
};

// Runs the loop over scripted proposals; every proposal is shown the
// whole cell and claims member i for group i.
std::unique_ptr<Scripted> run_case(const StopCase& c) {
  auto s = scripted_state(view_of(c.entities), c.params);
  for (const auto& p : c.proposals) s->script->proposals.push_back(p);
  run_individuation(s->state);
  // Handed back by pointer: the console callback holds the address of this object, so it must stay
  // where it was made.
  return s;
}

TEST(RuvoIndividuationLoop, StopReasons) {
  const std::vector<Texts> two = {{"a", "mixer", "", ""}, {"b", "tempo", "", ""}};
  // The proposals' cue word ids are looked up in this view, while run_case builds its own; both
  // must come from the same texts for the ids to agree.
  const observe::ReceiverView view = view_of(two);
  const generator::FacetProposal split = proposal_of(view, "topic", {"mixer", "tempo"}, {0, 1}, {{0, 0}, {1, 1}});
  // With no entity or only one there is no pair left to certify. The last two cases differ in the
  // limit met first: at closure 2 the only cell closes after two misses with budget to spare, at
  // closure 5 the budget of 2 runs out before the cell closes.
  const std::vector<StopCase> cases = {
      {"no entity", {}, {}, {}, "every pair certified"},
      {"one entity", {{"a", "x", "", ""}}, {}, {}, "every pair certified"},
      {"budget 0", two, {0.99, 2, 0, 1, false}, {}, "budget"},
      {"closure 0", two, {0.99, 0, 5, 1, false}, {}, "no actionable uncertainty"},
      {"every pair told apart", two, {}, {split}, "every pair certified"},
      {"nothing proposed", two, {0.99, 2, 40, 1, false}, {}, "no actionable uncertainty"},
      {"budget spent on nothing", two, {0.99, 5, 2, 1, false}, {}, "budget"},
  };
  for (const StopCase& c : cases) {
    auto s = run_case(c);
    EXPECT_EQ(s->state.stop, c.stop) << c.name;
    ASSERT_FALSE(s->state.acts.empty()) << c.name;
    // Acts are numbered from 1 and the stop comes last, so its n equals the number of acts.
    EXPECT_EQ(act_line(s->state.acts.back()),
              R"({"n":)" + std::to_string(s->state.acts.size()) + R"(,"kind":"stop","reason":")" + c.stop + "\"}")
        << c.name;
    EXPECT_LE(s->state.generations, c.params.budget) << c.name;
  }
}

TEST(RuvoIndividuationLoop, ABudgetOfZeroStopsInTheFirstPass) {
  auto s = run_case({"budget 0", {{"a", "mixer", "", ""}, {"b", "tempo", "", ""}}, {0.99, 2, 0, 1, false}, {}, ""});
  ASSERT_EQ(s->state.acts.size(), 1u);
  EXPECT_EQ(act_line(s->state.acts[0]), R"({"n":1,"kind":"stop","reason":"budget"})");
  // In order: calls, probes, facets, value, certified, open, indiscernible. The pass that stops
  // leaves a snapshot too.
  EXPECT_EQ(s->state.trajectory, (std::vector<Snap>{{0, 0, 0, 0.0, 0, 0, 1}}));
  auto alone = run_case({"alone", {{"a", "x", "", ""}}, {}, {}, ""});
  EXPECT_EQ(alone->state.trajectory, (std::vector<Snap>{{0, 0, 0, 1.0, 0, 0, 0}}));
}

TEST(RuvoIndividuationLoop, AClosedCellGetsNoMoreSteps) {
  // Two malformed steps close the one cell at closure 2.
  auto s = run_case({"closure", {{"a", "mixer", "", ""}, {"b", "tempo", "", ""}}, {0.99, 2, 40, 1, false}, {}, ""});
  EXPECT_EQ(s->state.generations, 2u);
  // The script notes the block of each step even when it has nothing to propose, so a third step
  // on the closed cell would show here.
  EXPECT_EQ(s->script->blocks, (std::vector<Members>{{0, 1}, {0, 1}}));
  EXPECT_EQ(s->state.virtual_records.size(), 2u);
}

TEST(RuvoIndividuationLoop, AThetaOfZeroWantsNoStepAfterTheFirstFacet) {
  // The first step splits {a, b} from {c, d} with an open pair left
  // between them; at theta 0 no leaf wants more.
  const std::vector<Texts> four = {{"a", "mixer", "", ""},
                                   {"b", "mixer", "", ""},
                                   {"c", "tempo", "", "key"},
                                   {"d", "other", "", ""}};
  const observe::ReceiverView view = view_of(four);
  // By their heads a and b get code 1, c gets 2 and d gets 0: a-c and b-c are certified, while the
  // pairs with d stay open.
  const auto split = proposal_of(view, "topic", {"mixer", "tempo"}, {0, 2}, {{0, 0}, {2, 1}});
  struct Case {
    std::uint64_t budget;
    const char* stop;
  };
  // At budget 1 both reasons hold after the step, and the spent budget is the one reported.
  for (const Case& c : {Case{3, "no actionable uncertainty"}, Case{1, "budget"}}) {
    auto s = run_case({"theta 0", four, {0.0, 2, c.budget, 1, false}, {split, split}, ""});
    EXPECT_EQ(s->state.generations, 1u);
    EXPECT_EQ(s->state.stop, c.stop);
  }
}

TEST(RuvoIndividuationLoop, OneSnapshotPerPassOfTheLoop) {
  const std::vector<Texts> entities = {{"a", "mixer", "", "alpha"},
                                       {"b", "mixer", "", "beta"},
                                       {"c", "tempo", "", "alpha"},
                                       {"d", "tempo", "", "gamma"}};
  const observe::ReceiverView view = view_of(entities);
  const auto first = proposal_of(view, "topic", {"mixer", "tempo"}, {0, 2}, {{0, 0}, {2, 1}});
  const auto second = proposal_of(view, "body", {"alpha", "beta", "gamma"}, {0, 1}, {{0, 0}, {1, 1}});
  auto s = run_case({"passes", entities, {0.99, 2, 10, 1, false}, {first, second, second}, ""});
  std::uint64_t loop_probes = 0;
  for (const EngineAct& act : s->state.acts) {
    // A probe made inside a generation step carries that step's call number; one without it took a
    // pass of its own.
    if (act.kind == "probe" && !act.fields.find("call")) ++loop_probes;
  }
  EXPECT_EQ(s->state.trajectory.size(), loop_probes + s->state.generations + 1);
  EXPECT_EQ(s->state.trajectory.front(), (Snap{0, 0, 0, 0.0, 0, 0, 6}));
  const Snap& last = s->state.trajectory.back();
  // Four entities make six pairs, and each pair is in exactly one of the three states.
  EXPECT_EQ(last.cert + last.open + last.indisc, 6u);
  EXPECT_EQ(last.value, engine_value(s->state));
  EXPECT_EQ(last.probes, s->state.view.probes);
}

TEST(RuvoIndividuationLoop, TheMostUncertainEntityIsProbedFirst) {
  // After the first facet every pair of d is open, more than any other
  // entity has undecided, and d's unread body would settle them.
  const std::vector<Texts> entities = {
      {"a", "mixer", "", ""}, {"b", "mixer", "", ""}, {"c", "tempo", "", ""}, {"d", "plain", "", "tempo"}};
  const observe::ReceiverView view = view_of(entities);
  const auto split = proposal_of(view, "topic", {"mixer", "tempo"}, {0, 1, 2}, {{0, 0}, {1, 0}, {2, 1}});
  auto s = run_case({"probe", entities, {0.99, 2, 3, 1, false}, {split}, ""});
  ASSERT_GE(s->state.acts.size(), 2u);
  // Act 1 is the commit. Reading "tempo" turns d's code from 0 to 2, which certifies it against a
  // and b and makes it equal to c. open_degree is taken after the probe, hence 0 and not 3.
  EXPECT_EQ(act_line(s->state.acts[1]),
            R"({"n":2,"kind":"probe","channel":"body","entity":"d","open_degree":0,"reason":"open pairs"})");
}

TEST(RuvoIndividuationLoop, LexicalRunsRepeatThemselves) {
  const std::vector<Texts> entities = {
      {"mixer.md", "Audio mixer for tracks", "Buses", "The mixer sums tracks into buses with gain and pan."},
      {"reverb.md", "Reverb effect on tracks", "Tails", "The reverb adds a tail to tracks; decay and room size."},
      {"tempo.md", "Tempo detection", "Onsets", "Tempo is found from onsets of the tracks and beats."},
      {"key.md", "Key detection", "Chroma", "The key is found from chroma of the tracks."},
      {"loud.md", "Loudness of buses", "Meters", "Loudness of buses is measured in LUFS with gain."}};
  auto run = [&] {
    // Built anew for each run, since probes advance the view and a run changes the state.
    EngineState state = new_engine_state(view_of(entities), generator::new_lexical_generator(120), {});
    state.console = nullptr;
    run_individuation(state);
    return record_jsonl(state.acts);
  };
  const std::string first = run();
  EXPECT_EQ(run(), first);
  // Two runs that commit nothing would be equal as well, so a commit is required.
  EXPECT_NE(first.find("\"kind\":\"commit\""), std::string::npos) << first;
}

}  // namespace
}  // namespace ruvo::engine
