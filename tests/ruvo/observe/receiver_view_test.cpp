/*
 * Checks the word-level view that read_channel_words builds from a corpus, and the queries that
 * match word sequences against it. Each test fills entities with up to three channels of text and
 * moves them into the view, which replaces words by ids. Cues are made of ids from that same
 * view's vocabulary, so they can be built only after it. Some queries also depend on view.next,
 * the number of an entity's channels that count as read, which one test raises by hand to widen
 * what they see.
 */
#include "observe/receiver_view.h"

#include <gtest/gtest.h>

namespace ruvo::observe {
namespace {

using corpus::Channel;
using corpus::CorpusEntity;

CorpusEntity entity(std::string key, std::string head, std::string symbols, std::string body) {
  return corpus::new_corpus_entity(std::move(key), {std::move(head), std::move(symbols), std::move(body)});
}

// A word the view lacks still adds whatever find returns for it, so the cue keeps its length and
// is expected to match nothing.
Cue cue(const ReceiverView& view, std::initializer_list<std::string_view> words) {
  Cue ids;
  for (std::string_view w : words) ids.push_back(view.vocabulary.find(w));
  return ids;
}

TEST(RuvoReceiverView, WordsGetIdsEntityByEntityChannelByChannelThenKey) {
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("src/parseTree.rs", "Parse trees", "", "tree walks tree"));
  // Blanks and dashes give no words, so this entity goes to unreadable and its key adds nothing to
  // the vocabulary.
  entities.push_back(entity("blank", " ", "--", ""));
  entities.push_back(entity("b.md", "", "Walks", "parse"));
  ReceiverView view = read_channel_words(std::move(entities), 20000);

  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view.unreadable, 1u);
  EXPECT_EQ(view.keys, (std::vector<std::string>{"src/parseTree.rs", "b.md"}));
  EXPECT_EQ(view.snippets, (std::vector<std::string>{"Parse trees", "Walks"}));
  // Channels without words are left out, so positions in words and next count scheduled channels:
  // index 1 is Body here although Symbols was given between.
  EXPECT_EQ(view.schedule[0], (std::vector<Channel>{Channel::Head, Channel::Body}));
  EXPECT_EQ(view.schedule[1], (std::vector<Channel>{Channel::Symbols, Channel::Body}));
  // parse 0, tree 1, walk 2 (from the first entity's channels), then its
  // key's new words src 3, rs 4, then b 5, md 6.
  EXPECT_EQ(view.words[0], (std::vector<std::vector<WordId>>{{0, 1}, {1, 2, 1}}));
  // The key splits at the slash, the dot and the inner capital into src, parse, tree, rs, or 3, 0,
  // 1, 4, and the set holds them sorted.
  EXPECT_EQ(view.key_word_sets[0].ids, (std::vector<WordId>{0, 1, 3, 4}));
  EXPECT_EQ(view.vocabulary.word(4), "rs");
  EXPECT_EQ(view.words[1], (std::vector<std::vector<WordId>>{{2}, {0}}));
  EXPECT_EQ(view.key_word_sets[1].ids, (std::vector<WordId>{5, 6}));
  EXPECT_EQ(view.word_sets[0][1].ids, (std::vector<WordId>{1, 2}));
  EXPECT_EQ(view.next, (std::vector<std::uint64_t>{1, 1}));
  // Once per entity however often a word occurs; key words do not count.
  EXPECT_EQ(view.entity_counts, (std::vector<std::uint64_t>{2, 1, 2, 0, 0, 0, 0}));
}

TEST(RuvoReceiverView, BodiesAreCutToTheWordLimit) {
  auto body_words = [](std::string body, std::uint64_t limit) {
    std::vector<CorpusEntity> entities;
    entities.push_back(entity("k", "", "", std::move(body)));
    ReceiverView view = read_channel_words(std::move(entities), limit);
    // A limit of 0 leaves the entity wordless and thus dropped, so words[0] may not be indexed
    // without this check.
    return view.size() == 0 ? std::size_t{0} : view.words[0][0].size();
  };
  EXPECT_EQ(body_words("one two three", 3), 3u);
  EXPECT_EQ(body_words("one two three four", 3), 3u);
  EXPECT_EQ(body_words("one two", 0), 0u);  // dropped: a body of no words
  // Only bodies are cut.
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("k", "a b c d", "", "x y z"));
  ReceiverView view = read_channel_words(std::move(entities), 2);
  EXPECT_EQ(view.words[0][0].size(), 4u);
  EXPECT_EQ(view.words[0][1].size(), 2u);
}

TEST(RuvoReceiverView, CuesAndGroupsAgainstReadChannels) {
  std::vector<CorpusEntity> entities;
  entities.push_back(entity("k", "alpha beta gamma", "", "delta alpha epsilon beta"));
  ReceiverView view = read_channel_words(std::move(entities), 20000);

  EXPECT_TRUE(channel_contains_cue(view, 0, 0, cue(view, {"beta", "gamma"})));  // at the very end
  EXPECT_FALSE(channel_contains_cue(view, 0, 0, cue(view, {"gamma", "beta"})));
  EXPECT_FALSE(channel_contains_cue(view, 0, 1, cue(view, {"alpha", "beta"})));  // both there, apart
  EXPECT_TRUE(channel_contains_cue(view, 0, 1, cue(view, {"delta"})));
  EXPECT_FALSE(channel_contains_cue(view, 0, 0, {}));
  EXPECT_FALSE(channel_contains_cue(view, 0, 0, cue(view, {"alpha", "unknown"})));
  // The first three words match the whole channel; the fourth runs past its end.
  EXPECT_FALSE(channel_contains_cue(view, 0, 0, cue(view, {"alpha", "beta", "gamma", "alpha"})));

  // Bit i of the result stands for group i, and one matching cue is enough: zeta is unknown, but
  // gamma in the head sets bit 1. The empty group never sets bit 2.
  const std::vector<Group> groups = {{cue(view, {"delta"})}, {cue(view, {"zeta"}), cue(view, {"gamma"})}, {}};
  // Only the first channel counts as read at the start.
  EXPECT_EQ(first_witnessing_cue(view, 0, groups), 0b010u);
  EXPECT_EQ(read_word_set(view, 0).ids, view.word_sets[0][0].ids);
  // With the body read too, delta sets bit 0, and the word set grows to the union of both
  // channels, five distinct words.
  view.next[0] = 2;
  EXPECT_EQ(first_witnessing_cue(view, 0, groups), 0b011u);
  EXPECT_EQ(read_word_set(view, 0).ids.size(), 5u);
  // An explicit channel list replaces the read ones: gamma stands only in the head, so bit 1 is
  // gone.
  const Channel body[] = {Channel::Body};
  EXPECT_EQ(first_witnessing_cue(view, 0, groups, std::span<const Channel>(body)), 0b001u);
  EXPECT_EQ(first_witnessing_cue(view, 0, {}), 0u);
}

}  // namespace
}  // namespace ruvo::observe
