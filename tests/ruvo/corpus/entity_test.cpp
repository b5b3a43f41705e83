/*
 * Checks how entities get their snippets and how files become entities. The snippet tests hand
 * channel texts straight to `new_corpus_entity`; the builder tests pass in-memory `FileText` lists
 * to `build_entities`, where `CorpusOptions::unit` decides what one entity stands for. A directory
 * entity joins the texts of its files, so file order, separators and the size cap all show in the
 * expected strings. Channels are read by index: head, symbols, then body.
 */
#include "corpus/entity.h"

#include <gtest/gtest.h>

#include "corpus/entity_builder.h"

namespace ruvo::corpus {
namespace {

// Gives `n` distinct words, each followed by a space: `words(3)` is "w0 w1 w2 ".
std::string words(std::size_t n, std::string_view prefix = "w") {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += std::string(prefix) + std::to_string(i) + " ";
  return text;
}

TEST(RuvoEntity, FirstWordsJoinRunsOfNonWhiteSpace) {
  const std::string text = "  one \n two   three ";
  EXPECT_EQ(first_words(text, 2), "one two");
  EXPECT_EQ(first_words(text, 5), "one two three");
  EXPECT_EQ(first_words(text, 0), "");
  // Unicode white space separates as well: no-break space, ideographic space.
  EXPECT_EQ(first_words("a\u00A0b\u3000c\u2028d", 10), "a b c d");
}

TEST(RuvoEntity, SnippetFromTheFirstChannelThatIsNotBlank) {
  // White space alone counts as blank, so no channel can give a snippet, yet all three stay in
  // place.
  CorpusEntity blank = new_corpus_entity("k", {" \n", "\t", ""});
  EXPECT_EQ(blank.snippet, "");
  ASSERT_EQ(blank.channels.size(), 3u);
  EXPECT_EQ(blank.channels[0].first, Channel::Head);
  EXPECT_EQ(blank.channels[2].first, Channel::Body);

  CorpusEntity long_head = new_corpus_entity("k", {words(40), "", ""});
  // A snippet ends after 28 words, here `w0` to `w27` of the 40 in the head.
  EXPECT_EQ(long_head.snippet, first_words(words(28), 28));

  CorpusEntity from_symbols = new_corpus_entity("k", {"\u00A0", "Setup . Usage", "body"});
  EXPECT_EQ(from_symbols.snippet, "Setup . Usage");
  EXPECT_EQ(from_symbols.channels[1].second, "Setup . Usage");
}

TEST(RuvoEntityBuilder, FilesSortByKeyBytes) {
  std::vector<FileText> files = {{"b.md", "b.md", "b"}, {"a/x.md", "a/x.md", "x"}, {"a.md", "a.md", "a"}};
  std::vector<CorpusEntity> entities = build_entities(std::move(files), {});
  ASSERT_EQ(entities.size(), 3u);
  // `a.md` precedes `a/x.md` because the byte for `.` (0x2E) is one below that for `/` (0x2F).
  EXPECT_EQ(entities[0].key, "a.md");
  EXPECT_EQ(entities[1].key, "a/x.md");
  EXPECT_EQ(entities[2].key, "b.md");
  for (Unit unit : {Unit::File, Unit::Dir, Unit::Section}) {
    CorpusOptions options;
    options.unit = unit;
    EXPECT_TRUE(build_entities({}, options).empty());
  }
}

TEST(RuvoEntityBuilder, DirectoriesGatherTheFilesDirectlyInsideThem) {
  CorpusOptions options;
  options.unit = Unit::Dir;
  std::vector<FileText> files = {
      {"src/util.rs", "src/util.rs", "// Helpers\nfn util() {}\n"},
      {"README.md", "README.md", "# Read me\n"},
      {"src/deep/x.rs", "src/deep/x.rs", "fn x() {}\n"},
      {"src/lib.rs", "src/lib.rs", "//! The library\npub fn lib() {}\n"},
  };
  std::vector<CorpusEntity> entities = build_entities(std::move(files), options);
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].key, "./");
  EXPECT_EQ(entities[1].key, "src/");
  EXPECT_EQ(entities[2].key, "src/deep/");
  // `src/util.rs` was passed in first, but `src/lib.rs` leads in the symbols and the body and
  // alone gives the head.
  EXPECT_EQ(entities[1].channels[0].second, "The library");
  EXPECT_EQ(entities[1].channels[1].second, "lib . util");
  EXPECT_EQ(entities[1].channels[2].second,
            "//! The library\npub fn lib() {}\n\n// Helpers\nfn util() {}\n\n");
}

TEST(RuvoEntityBuilder, LeadingFilesGiveADirectoryItsHead) {
  CorpusOptions options;
  options.unit = Unit::Dir;
  auto head_of = [&](std::vector<FileText> files) {
    return build_entities(std::move(files), options).at(0).channels[0].second;
  };
  EXPECT_EQ(head_of({{"pkg/a.py", "pkg/a.py", "# module a\n"}, {"pkg/__init__.py", "pkg/__init__.py", "# package\n"}}),
            "package");
  // `x = 1` holds no comment and so no head, which leaves the head to the next file that has one.
  EXPECT_EQ(head_of({{"pkg/a.py", "pkg/a.py", "# module a\n"}, {"pkg/__init__.py", "pkg/__init__.py", "x = 1\n"}}),
            "module a");
  EXPECT_EQ(head_of({{"d/b.txt", "d/b.txt", "plain words"}, {"d/Index.html", "d/Index.html", "<!-- x -->\n"}}),
            "plain words");
  // Two files with empty symbols still leave their separator.
  std::vector<CorpusEntity> plain =
      build_entities({{"a.c", "a.c", "x;"}, {"b.c", "b.c", "y;"}}, options);
  EXPECT_EQ(plain[0].channels[1].second, " . ");
  EXPECT_EQ(plain[0].channels[0].second, "");
  // The separator alone is not blank, so the snippet comes from it.
  EXPECT_EQ(plain[0].snippet, ".");
}

TEST(RuvoEntityBuilder, ADirectoryBodyStopsGrowingPastItsCap) {
  CorpusOptions options;
  options.unit = Unit::Dir;
  const std::string big(1'500'000, 'x');
  std::vector<CorpusEntity> entities = build_entities(
      {{"d/a.c", "d/a.c", big}, {"d/b.c", "d/b.c", big}, {"d/c.c", "d/c.c", big}}, options);
  // Each file adds 1,500,000 bytes and a line feed, so two make 3,000,002. The third adds nothing,
  // not even its line feed.
  EXPECT_EQ(entities[0].channels[2].second.size(), 3'000'002u);
}

}  // namespace
}  // namespace ruvo::corpus
