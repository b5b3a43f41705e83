/*
 * Checks how members of a block are picked for showing and how a generator call becomes one line
 * of JSON. The sampler takes its random state by reference, so the caller's state moves on only
 * when something is really drawn, and equal states give equal samples. The serializer escapes line
 * feeds and quotes, so a call stays on one line whatever its prompt holds.
 */
#include "generator/generator.h"

#include <gtest/gtest.h>

namespace ruvo::generator {
namespace {

using Members = std::vector<std::uint64_t>;

TEST(RuvoShownMembers, ALimitThatCoversTheBlockShowsEveryMember) {
  std::uint64_t rng = 42;
  EXPECT_EQ(sample_shown_members(Members{1, 4, 9}, 3, rng), (Members{1, 4, 9}));
  EXPECT_EQ(sample_shown_members(Members{1, 4, 9}, 120, rng), (Members{1, 4, 9}));
  EXPECT_EQ(rng, 42u);
  EXPECT_EQ(sample_shown_members(Members{1, 4, 9}, 0, rng), Members{});
  EXPECT_EQ(rng, 42u);
}

TEST(RuvoShownMembers, APartialShuffleDrivenBySplitMix) {
  // One step from the state of seed 1: rng = 1 ^ golden + golden.
  std::uint64_t rng = 1 ^ 0x9e3779b97f4a7c15ull;
  const Members shown = sample_shown_members(Members{3, 5}, 1, rng);
  EXPECT_EQ(rng, (1 ^ 0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull);
  std::uint64_t z = rng;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  // One draw decides between the two members: an even z leaves 3 in front, an odd z swaps 5 there.
  // The draw is mixed from the state after the step, not before it.
  EXPECT_EQ(shown, (Members{z % 2 == 0 ? 3u : 5u}));

  // Successive samples continue the sequence and are sorted.
  const Members block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::uint64_t state = 7;
  const Members first = sample_shown_members(block, 5, state);
  const Members second = sample_shown_members(block, 5, state);
  EXPECT_EQ(first.size(), 5u);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_NE(first, second);
  std::uint64_t again = 7;
  EXPECT_EQ(sample_shown_members(block, 5, again), first);
}

TEST(RuvoGeneratorCalls, OneCompactLineEach) {
  EXPECT_EQ(serialize_generator_call({1, 0.0, "lexical split of 2 members", "alpha | beta"}),
            R"({"call":1,"seconds":0.0,"prompt":"lexical split of 2 members","response":"alpha | beta"})");
  EXPECT_EQ(serialize_generator_call({12, 1.25, "line one\nline \"two\"", "{\"error\":\"x\"}"}),
            R"({"call":12,"seconds":1.25,"prompt":"line one\nline \"two\"","response":"{\"error\":\"x\"}"})");
  // JSON has no number for infinity, so such a time is written as null and the line stays
  // readable.
  EXPECT_EQ(serialize_generator_call({3, std::numeric_limits<double>::infinity(), "", ""}),
            R"({"call":3,"seconds":null,"prompt":"","response":""})");
}

}  // namespace
}  // namespace ruvo::generator
