#include "generator/lexical.h"

#include <gtest/gtest.h>

namespace ruvo::generator {
namespace {

using Members = std::vector<std::uint64_t>;

// A view whose entities have only a head, the channel read from the start.
ReceiverView view_of(const std::vector<std::pair<std::string, std::string>>& keys_and_heads) {
  std::vector<corpus::CorpusEntity> entities;
  for (const auto& [key, head] : keys_and_heads) entities.push_back(corpus::new_corpus_entity(key, {head, "", ""}));
  return observe::read_channel_words(std::move(entities), 20000);
}

std::vector<std::string> words_of(const ReceiverView& view, const FacetProposal& proposal) {
  std::vector<std::string> words;
  for (const observe::Group& group : proposal.cue_words) words.push_back(view.vocabulary.word(group.at(0).at(0)));
  return words;
}

TEST(RuvoLexical, SeedSplitsEvenlyAndExtensionsReachTheRest) {
  const ReceiverView view = view_of({{"k0", "alpha gamma delta"},
                                     {"k1", "alpha beta"},
                                     {"k2", "beta epsilon"},
                                     {"k3", "zeta"},
                                     {"k4", "alpha beta gamma delta epsilon zeta"}});
  LexicalGenerator lexical(120);
  std::uint64_t rng = 5;
  const auto proposal = lexical.propose(view, Members{0, 1, 2, 3}, "ignored", rng, {});
  ASSERT_TRUE(proposal);
  EXPECT_EQ(rng, 5u);
  EXPECT_EQ(proposal->property, "vocabulary");
  // alpha and beta split the four evenly; alpha came first. epsilon and
  // zeta each reach one more member with no overlap; epsilon came first.
  EXPECT_EQ(proposal->values, (std::vector<std::string>{"alpha", "epsilon", "zeta"}));
  EXPECT_EQ(proposal->cues, (std::vector<std::vector<std::string>>{{"alpha"}, {"epsilon"}, {"zeta"}}));
  EXPECT_EQ(words_of(view, *proposal), proposal->values);
  EXPECT_EQ(proposal->assignment, (Assignment{{0, 0}, {1, 0}, {2, 1}, {3, 2}}));
  EXPECT_EQ(proposal->block, (Members{0, 1, 2, 3}));
  EXPECT_EQ(proposal->shown, (Members{0, 1, 2, 3}));
  EXPECT_EQ(proposal->call, 1u);
  ASSERT_EQ(lexical.records().size(), 1u);
  EXPECT_EQ(lexical.records()[0].prompt, "lexical split of 4 members");
  EXPECT_EQ(lexical.records()[0].response, "alpha | epsilon | zeta");
  EXPECT_EQ(lexical.records()[0].seconds, 0.0);
  EXPECT_EQ(lexical.label(), "lexical");
}

TEST(RuvoLexical, AnExtensionMayCostMoreThanItReaches) {
  // apple splits 3 against 2; banana reaches m4 alone; cherry is then the
  // only word left for m3, though it also holds for the three covered.
  const ReceiverView view = view_of({{"m0", "apple cherry"},
                                     {"m1", "apple cherry"},
                                     {"m2", "apple cherry"},
                                     {"m3", "cherry"},
                                     {"m4", "banana"},
                                     {"m5", "banana"}});
  LexicalGenerator lexical(120);
  std::uint64_t rng = 0;
  const auto proposal = lexical.propose(view, Members{0, 1, 2, 3, 4}, "", rng, {});
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->values, (std::vector<std::string>{"apple", "banana", "cherry"}));
  // Members holding the seed stay in its group whatever else they hold.
  EXPECT_EQ(proposal->assignment, (Assignment{{0, 0}, {1, 0}, {2, 0}, {3, 2}, {4, 1}}));
}

TEST(RuvoLexical, WordsThatAreNeverKeywords) {
  // Before "good" in word order stand a stop word, a number, a short word,
  // a word of one entity only, a committed cue word and a key word.
  const ReceiverView view = view_of({{"mykey.md", "the 2024 xy soloword usedword mykey good"},
                                     {"b.md", "plain"},
                                     {"c.md", "the 2024 xy usedword mykey good plain"}});
  LexicalGenerator lexical(120);
  std::uint64_t rng = 0;
  observe::WordSet used{{view.vocabulary.find("usedword")}};
  const auto first = lexical.propose(view, Members{0, 1}, "", rng, used);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->values, (std::vector<std::string>{"good", "plain"}));

  // A seed seeds once per run; it may still extend.
  const auto second = lexical.propose(view, Members{0, 1}, "", rng, used);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->values, (std::vector<std::string>{"plain", "good"}));
  EXPECT_EQ(second->call, 2u);
  EXPECT_FALSE(lexical.propose(view, Members{0, 1}, "", rng, used));
  ASSERT_EQ(lexical.records().size(), 3u);
  EXPECT_EQ(lexical.records()[2].response, "");
  EXPECT_EQ(lexical.calls(), 3u);
}

TEST(RuvoLexical, AMemberWithoutAKeywordIsLeftUnassigned) {
  const ReceiverView view = view_of({{"a", "red"}, {"b", "blue"}, {"c", "lonely"}, {"d", "red blue"}});
  LexicalGenerator lexical(120);
  std::uint64_t rng = 0;
  const auto proposal = lexical.propose(view, Members{0, 1, 2}, "", rng, {});
  ASSERT_TRUE(proposal);
  EXPECT_EQ(proposal->values, (std::vector<std::string>{"red", "blue"}));
  EXPECT_EQ(proposal->assignment, (Assignment{{0, 0}, {1, 1}}));
}

TEST(RuvoLexical, TooFewMembersShownProposeNothing) {
  const ReceiverView view = view_of({{"a", "red"}, {"b", "blue"}, {"c", "red blue"}});
  struct Case {
    std::uint64_t limit;
    const char* prompt;
    std::uint64_t rng_after;
  };
  // Limit 1 on a cell of two shows one member (one step of the state);
  // limit 0 shows none.
  const std::vector<Case> cases = {{1, "lexical split of 1 members", 9 + 0x9E3779B97F4A7C15ull},
                                   {0, "lexical split of 0 members", 9}};
  for (const Case& c : cases) {
    LexicalGenerator lexical(c.limit);
    std::uint64_t rng = 9;
    EXPECT_FALSE(lexical.propose(view, Members{0, 1}, "", rng, {}));
    EXPECT_EQ(rng, c.rng_after);
    ASSERT_EQ(lexical.records().size(), 1u);
    EXPECT_EQ(lexical.records()[0].prompt, c.prompt);
    EXPECT_EQ(lexical.records()[0].response, "");
  }
}

TEST(RuvoLexical, RevisionFollowsTheLowestWitnessedGroupWithoutACall) {
  const ReceiverView view = view_of({{"a", "red"}, {"b", "blue"}, {"c", "red blue"}});
  LexicalGenerator lexical(120);
  FacetProposal proposal;
  proposal.shown = {0, 1, 2};
  proposal.values = {"x", "y", "z"};
  const std::vector<std::uint64_t> witnessed = {0b110, 0, 0b001};
  EXPECT_EQ(lexical.revise(view, proposal, witnessed), (Assignment{{0, 1}, {2, 0}}));
  EXPECT_EQ(lexical.calls(), 0u);
  EXPECT_TRUE(lexical.records().empty());
}

}  // namespace
}  // namespace ruvo::generator
