/*
 * Pins the exact text of node and value identifiers: one letter, n or v, then sixteen hex digits.
 * Both ignore the order of their input texts, but a node identifier counts repeated keys while a
 * value identifier drops repeated cues and also depends on its property. Any change to the hashing
 * or the padding shows up here as a changed literal.
 */
#include "generator/identifiers.h"

#include <gtest/gtest.h>

namespace ruvo::generator {
namespace {

using Texts = std::vector<std::string>;

TEST(RuvoIdentifiers, NodeIdentifiers) {
  struct Case {
    Texts keys;
    std::string id;
  };
  const std::vector<Case> cases = {
      {{}, "naf63e34c8601f871"},  // the one text "n"
      {{"a"}, "n226ac3192675b231"},
      {{"a", "bc"}, "nf88ec1f1f7401641"},
      {{"bc", "a"}, "nf88ec1f1f7401641"},  // order does not count
      {{"ab", "c"}, "n38d37ef2ac965bb3"},  // the split points do
      {{"a", "a"}, "nafd34e0cea348b71"},   // repetitions do
      {{"src/main.rs", "docs/", "README.md#install"}, "nba7139470f87b310"},
      {{"k2300"}, "n00352cf4dc64e460"},  // leading zeros kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_id(c.keys), c.id) << testing::PrintToString(c.keys);
    // One letter and sixteen digits make 17 characters, leading zeros included.
    EXPECT_EQ(node_id(c.keys).size(), 17u);
  }
}

TEST(RuvoIdentifiers, ValueIdentifiersDependOnPropertyAndCueSetOnly) {
  EXPECT_EQ(value_id("vocabulary", Texts{}), "v09337ed3c981fe42");
  EXPECT_EQ(value_id("vocabulary", Texts{"mixer"}), "vc5e8195ddaf38ccc");
  EXPECT_EQ(value_id("vocabulary", Texts{"mixer", "tempo"}), "va4e123100f477494");
  // The repeated tempo is dropped and the rest put in order, so this is the same set as in the
  // line above.
  EXPECT_EQ(value_id("vocabulary", Texts{"tempo", "mixer", "tempo"}), "va4e123100f477494");
  EXPECT_NE(value_id("topic", Texts{"mixer"}), value_id("vocabulary", Texts{"mixer"}));
}

TEST(RuvoIdentifiers, HexDigitsArePaddedToSixteen) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0xabc), "0000000000000abc");
  EXPECT_EQ(hex16(0xffffffffffffffffull), "ffffffffffffffff");
}

}  // namespace
}  // namespace ruvo::generator
