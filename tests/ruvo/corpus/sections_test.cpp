/*
 * Pins how a document's text is cut into entities. split_document_sections gives one entity per
 * section, keyed by the document's key, "#" and a slug of the title, or a single entity under the
 * plain key when nothing cuts. Many cases compare keys alone through the helpers below; others
 * read the third channel, which holds the title, a newline and the section's text. The last test
 * calls the two cutters directly, before slugs and keys come into it.
 */
#include "corpus/sections.h"

#include <gtest/gtest.h>

namespace ruvo::corpus {
namespace {

// Keeps the order and any repeats, so comparing the result also checks the order of sections and
// that no key is given twice.
std::vector<std::string> keys_of(const std::vector<CorpusEntity>& entities) {
  std::vector<std::string> keys;
  for (const CorpusEntity& e : entities) keys.push_back(e.key);
  return keys;
}

// Only the first argument gets the "docs/" prefix, so the expected keys show that they are built
// from it and not from the path in the second.
std::vector<std::string> keys(const std::string& path, const std::string& text, std::uint64_t level = 2) {
  return keys_of(split_document_sections("docs/" + path, path, text, level));
}

std::string twenty_words() {
  std::string text;
  // A line ends after word4, word9, word14 and word19, so the text is four lines and ends with a
  // newline.
  for (int i = 0; i < 20; ++i) text += "word" + std::to_string(i) + (i % 5 == 4 ? "\n" : " ");
  return text;
}

TEST(RuvoSections, HeadingSlugs) {
  struct Case {
    std::string title, slug;
  } cases[] = {
      {"Q & A: 2024!", "q-a-2024"}, {"Getting Started", "getting-started"}, {"\u00C9t\u00E9", "t"}, {"\u00E9\u00E8", ""},
      {"  --Hi--  ", "hi"},         {"API_v2", "api-v2"},                   {"", ""},
  };
  // Letters are lowered and each run of other characters becomes one hyphen, with none left at the
  // ends: "Q & A: 2024!" gives "q-a-2024". Accented letters count as other characters, so a title
  // made of them alone has an empty slug.
  for (const Case& c : cases) EXPECT_EQ(heading_slug(c.title), c.slug) << c.title;
}

TEST(RuvoSections, WhatMakesAMarkdownHeading) {
  // Hashes then a letter, a tab, seven hashes and a line of hashes alone
  // are no headings; an indented heading is one.
  EXPECT_EQ(keys("a.md", "#nope\n#\ttab\n####### seven\n###\n"), std::vector<std::string>{"docs/a.md"});
  EXPECT_EQ(keys("a.md", "   # Indented\ntext\n"), std::vector<std::string>{"docs/a.md#indented"});
  // Titles underlined with = or - do not cut, so the document stays whole.
  EXPECT_EQ(keys("a.md", "Title\n=====\n\nSub\n---\n"), std::vector<std::string>{"docs/a.md"});
  // Closing hashes are not part of the title. "# #" is left with an empty title, and its key uses
  // "_" in place of the empty slug.
  EXPECT_EQ(keys("a.md", "# Closing ###\n# #\n"),
            (std::vector<std::string>{"docs/a.md#closing", "docs/a.md#_"}));
}

TEST(RuvoSections, FencesKeepHashesFromCutting) {
  EXPECT_EQ(keys("a.md", "# One\n```\n# inside\n```\n# Two\n"),
            (std::vector<std::string>{"docs/a.md#one", "docs/a.md#two"}));
  // A fence that is never closed runs to the end of the text, so no later hash line cuts.
  EXPECT_EQ(keys("a.md", "# One\n~~~\n# inside\n# still inside\n"), std::vector<std::string>{"docs/a.md#one"});
}

TEST(RuvoSections, LevelDecidesWhichHeadingsCut) {
  std::vector<CorpusEntity> entities =
      split_document_sections("a.md", "a.md", "# Top\n## Mid\ntext\n### Low\nlow text\n", 2);
  ASSERT_EQ(keys_of(entities), (std::vector<std::string>{"a.md#top", "a.md#mid"}));
  // A heading deeper than the level stays in the text with its hashes, while the heading that cuts
  // loses its own.
  EXPECT_EQ(entities[1].channels[2].second, "Mid\ntext\n### Low\nlow text\n");
  EXPECT_EQ(entities[0].channels[2].second, "Top\n");  // an empty section is still an entity

  // At level 1 only a single hash cuts, and this text has none; at level 0 no heading cuts at all.
  EXPECT_EQ(keys("a.md", "## Deep\n### Deeper\n", 1), std::vector<std::string>{"docs/a.md"});
  EXPECT_EQ(keys("a.md", "# Zero\n", 0), std::vector<std::string>{"docs/a.md"});
}

TEST(RuvoSections, LeadInNeedsTwentyWords) {
  const std::string twenty = twenty_words();
  // The cut falls at the start of the last word, leaving word0 to word18.
  const std::string nineteen = twenty.substr(0, twenty.rfind("word19"));
  // A lead-in that is too short is dropped; its words do not move into the first section.
  EXPECT_EQ(keys("a.md", nineteen + "\n# Start\n"), std::vector<std::string>{"docs/a.md#start"});
  std::vector<CorpusEntity> kept = split_document_sections("a.md", "a.md", twenty + "# Start\n", 2);
  EXPECT_EQ(keys_of(kept), (std::vector<std::string>{"a.md#_", "a.md#start"}));
  // The lead-in has no title, so its channel begins with the newline that would follow one.
  EXPECT_EQ(kept[0].channels[2].second, "\n" + twenty);
  // Front matter is no special case: it belongs to the lead-in.
  EXPECT_EQ(keys("a.md", "---\ntitle: x\n---\n# Body\n"), std::vector<std::string>{"docs/a.md#body"});
}

TEST(RuvoSections, RepeatedSlugsAreNumbered) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  // In the second case "Usage 2" has the slug usage-2, already given to the second "Usage", so it
  // becomes usage-2-2 and the last "Usage" takes usage-3. In the last case "!" and "?" have empty
  // slugs and share "_", while "_ 2" has the slug "2".
  const Case cases[] = {
      {"# Usage\n# Usage\n# Usage\n# Other\n",
       {"docs/a.md#usage", "docs/a.md#usage-2", "docs/a.md#usage-3", "docs/a.md#other"}},
      // A title that reads as a numbered form already given (or still to
      // come) takes the next free number: keys stay one per section.
      {"# Usage\n# Usage\n# Usage 2\n# Usage\n",
       {"docs/a.md#usage", "docs/a.md#usage-2", "docs/a.md#usage-2-2", "docs/a.md#usage-3"}},
      {"# Usage 2\n# Usage\n# Usage\n", {"docs/a.md#usage-2", "docs/a.md#usage", "docs/a.md#usage-3"}},
      {"# !\n# ?\n# _ 2\n", {"docs/a.md#_", "docs/a.md#_-2", "docs/a.md#2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys("a.md", c.text), c.keys) << c.text;
}

TEST(RuvoSections, OnlyMarkdownAndLatexAreCut) {
  EXPECT_EQ(keys("A.MD", "# Up\n"), std::vector<std::string>{"docs/A.MD#up"});
  EXPECT_EQ(keys("a.markdown", "# Up\n"), std::vector<std::string>{"docs/a.markdown#up"});
  // The text holds a Markdown heading and a LaTeX section, so either cutter would show itself by
  // splitting the document.
  for (const char* path : {"a.rst", "a.txt", "a.sty", "a.cls", "a.org", "a.rs"}) {
    EXPECT_EQ(keys(path, "# Up\n\\section{Up}\n"), std::vector<std::string>{std::string("docs/") + path});
  }
}

TEST(RuvoSections, CarriageReturnsLeaveMarkdownSections) {
  std::vector<CorpusEntity> entities = split_document_sections("a.md", "a.md", "# A\r\nline\r\n", 2);
  EXPECT_EQ(entities[0].channels[2].second, "A\nline\n");
}

TEST(RuvoSections, LatexCutsAtSectionsAfterTheDocumentStarts) {
  // The section before \begin{document} must not cut, the lead is far below twenty words,
  // \section* counts as a section, and \chapter and \paragraph do not cut.
  const std::string paper =
      "\\section{Ignored}\n\\begin{document}\nshort lead\n\\section{Intro}\nText.\n"
      "\\subsection{Detail}\nMore.\n\\section*{Star}\n\\chapter{No}\\paragraph{No}\n";
  EXPECT_EQ(keys("p.tex", paper, 2),
            (std::vector<std::string>{"docs/p.tex#intro", "docs/p.tex#detail", "docs/p.tex#star"}));
  std::vector<CorpusEntity> level_one = split_document_sections("p.tex", "p.tex", paper, 1);
  // At level 1 the subsection no longer has an entity of its own.
  EXPECT_EQ(keys_of(level_one), (std::vector<std::string>{"p.tex#intro", "p.tex#star"}));
  // The subsection stays inside the text of its section; commands are
  // stripped from titles and texts.
  EXPECT_EQ(level_one[0].channels[2].second, "Intro\n\nText.\n {Detail}\nMore.\n");
  // Without the marker the whole text is cut, and a commented section cuts
  // too: comments go only afterwards.
  EXPECT_EQ(keys("q.tex", "% \\section{Hidden}\nx\n\\section{Shown}\n"),
            (std::vector<std::string>{"docs/q.tex#hidden", "docs/q.tex#shown"}));
  EXPECT_EQ(keys("r.tex", "no sections at all"), std::vector<std::string>{"docs/r.tex"});
}

TEST(RuvoSections, CutsDirectly) {
  std::vector<DocSection> sections = cut_markdown("lead\n# A\na text\n# B\n", 2);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].title, "A");
  // The text begins after the heading line; the title is kept apart from it here.
  EXPECT_EQ(sections[0].text, "a text\n");
  // A heading at the very end still gives a section, with an empty text.
  EXPECT_EQ(sections[1].text, "");
  // The cutter returns an empty list here; the single entity for an uncut document comes from
  // split_document_sections.
  EXPECT_TRUE(cut_markdown("no headings\n", 2).empty());
  // LaTeX sections need not start a line: the text begins right after the closing brace and ends
  // where the next command starts.
  std::vector<DocSection> latex = cut_latex("\\section{A}x\\section{B}y", 1);
  ASSERT_EQ(latex.size(), 2u);
  EXPECT_EQ(latex[0].text, "x");
  EXPECT_EQ(latex[1].text, "y");
}

}  // namespace
}  // namespace ruvo::corpus
