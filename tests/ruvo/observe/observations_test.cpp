/*
 * Checks how entities become observations and how cues are then looked up in them. Building turns
 * each channel and key into word ids from one shared vocabulary, drops entities without words and
 * marks one channel of each remaining entity as read. Cue matching works on the ordered ids of a
 * channel, while witnessed groups and the read word set depend on how many channels have been read
 * so far.
 */
#include "observe/observations.h"

#include <gtest/gtest.h>

namespace ruvo::observe {
namespace {

using corpus::Channel;
using corpus::CorpusEntity;

CorpusEntity entity(std::string key, std::string head, std::string symbols, std::string body) {
  return corpus::new_corpus_entity(std::move(key), {std::move(head), std::move(symbols), std::move(body)});
}

Cue cue(const Observations& obs, std::initializer_list<std::string_view> words) {
  // A word the vocabulary lacks still takes its place in the cue, so the cue keeps its length and
  // cannot match by being shortened.
  Cue ids;
  for (std::string_view w : words) ids.push_back(obs.vocabulary.find(w));
  return ids;
}

TEST(RuvoObservations, WordsGetIdsEntityByEntityChannelByChannelThenKey) {
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("src/parseTree.rs", "Parse trees", "", "tree walks tree"));
  // Blanks and dashes hold no words, so this entity is dropped and b.md moves up to index 1.
  entities.push_back(entity("blank", " ", "--", ""));
  entities.push_back(entity("b.md", "", "Walks", "parse"));
  Observations obs = build_observations(std::move(entities), 20000);

  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(obs.dropped, 1u);
  EXPECT_EQ(obs.keys, (std::vector<std::string>{"src/parseTree.rs", "b.md"}));
  // The snippet comes from the first channel that has words: b.md has no head, so its symbols
  // supply it.
  EXPECT_EQ(obs.snippets, (std::vector<std::string>{"Parse trees", "Walks"}));
  // Channels without words are left out, so a position in words or channel_sets is not a Channel
  // value. Here position 1 is the body, and kinds tells which is which.
  EXPECT_EQ(obs.kinds[0], (std::vector<Channel>{Channel::Head, Channel::Body}));
  EXPECT_EQ(obs.kinds[1], (std::vector<Channel>{Channel::Symbols, Channel::Body}));
  // parse 0, tree 1, walk 2 (from the first entity's channels), then its
  // key's new words src 3, rs 4, then b 5, md 6.
  EXPECT_EQ(obs.words[0], (std::vector<std::vector<WordId>>{{0, 1}, {1, 2, 1}}));
  EXPECT_EQ(obs.key_sets[0].ids, (std::vector<WordId>{0, 1, 3, 4}));
  EXPECT_EQ(obs.vocabulary.word(4), "rs");
  EXPECT_EQ(obs.words[1], (std::vector<std::vector<WordId>>{{2}, {0}}));
  EXPECT_EQ(obs.key_sets[1].ids, (std::vector<WordId>{5, 6}));
  EXPECT_EQ(obs.channel_sets[0][1].ids, (std::vector<WordId>{1, 2}));
  EXPECT_EQ(obs.read, (std::vector<std::uint64_t>{1, 1}));
  // Once per entity however often a word occurs; key words do not count.
  EXPECT_EQ(obs.document_frequency, (std::vector<std::uint64_t>{2, 1, 2, 0, 0, 0, 0}));
}

TEST(RuvoObservations, BodiesAreCutToTheWordLimit) {
  auto body_words = [](std::string body, std::uint64_t limit) {
    std::vector<CorpusEntity> entities;
    entities.push_back(entity("k", "", "", std::move(body)));
    Observations obs = build_observations(std::move(entities), limit);
    // With the head and symbols empty, the body sits at position 0. The size is tested first
    // because a limit of 0 leaves no entity to index.
    return obs.size() == 0 ? std::size_t{0} : obs.words[0][0].size();
  };
  EXPECT_EQ(body_words("one two three", 3), 3u);
  EXPECT_EQ(body_words("one two three four", 3), 3u);
  EXPECT_EQ(body_words("one two", 0), 0u);  // dropped: a body of no words
  // Only bodies are cut.
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("k", "a b c d", "", "x y z"));
  Observations obs = build_observations(std::move(entities), 2);
  EXPECT_EQ(obs.words[0][0].size(), 4u);
  EXPECT_EQ(obs.words[0][1].size(), 2u);
}

TEST(RuvoObservations, CuesAndGroupsAgainstReadChannels) {
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("k", "alpha beta gamma", "", "delta alpha epsilon beta"));
  Observations obs = build_observations(std::move(entities), 20000);

  EXPECT_TRUE(channel_contains_cue(obs, 0, 0, cue(obs, {"beta", "gamma"})));  // at the very end
  EXPECT_FALSE(channel_contains_cue(obs, 0, 0, cue(obs, {"gamma", "beta"})));
  EXPECT_FALSE(channel_contains_cue(obs, 0, 1, cue(obs, {"alpha", "beta"})));  // both there, apart
  EXPECT_TRUE(channel_contains_cue(obs, 0, 1, cue(obs, {"delta"})));
  EXPECT_FALSE(channel_contains_cue(obs, 0, 0, {}));
  EXPECT_FALSE(channel_contains_cue(obs, 0, 0, cue(obs, {"alpha", "unknown"})));
  EXPECT_FALSE(channel_contains_cue(obs, 0, 0, cue(obs, {"alpha", "beta", "gamma", "alpha"})));

  // Bit g of the result stands for group g, and one matching cue is enough: group 1 is witnessed
  // by gamma although zeta is unknown. The empty group 2 never sets its bit.
  const std::vector<Group> groups = {{cue(obs, {"delta"})}, {cue(obs, {"zeta"}), cue(obs, {"gamma"})}, {}};
  // Only the first channel counts as read at the start.
  EXPECT_EQ(witnessed_groups(obs, 0, groups), 0b010u);
  EXPECT_EQ(read_word_set(obs, 0).ids, obs.channel_sets[0][0].ids);
  // Reading the second channel adds the body, where delta witnesses group 0, so 0b010 becomes
  // 0b011. The two channels share alpha and beta, which leaves five distinct words.
  obs.read[0] = 2;
  EXPECT_EQ(witnessed_groups(obs, 0, groups), 0b011u);
  EXPECT_EQ(read_word_set(obs, 0).ids.size(), 5u);
  const Channel body[] = {Channel::Body};
  // With the channels named, only the body is searched: gamma stands in the head alone, so group 1
  // drops out again.
  EXPECT_EQ(witnessed_groups(obs, 0, groups, std::span<const Channel>(body)), 0b001u);
  EXPECT_EQ(witnessed_groups(obs, 0, {}), 0u);
}

}  // namespace
}  // namespace ruvo::observe
