/*
 * Checks how a path and its text are turned into the three strings of a `ChannelTexts`: head,
 * symbols and body. The extension in the path picks the treatment, so one call is tried with
 * Markdown, plain text, LaTeX and source paths. Sections go through a separate call that is given
 * a title, and the line splitter and the LaTeX stripper are also tested on their own. Expectations
 * pin exact bytes, separators included, and the tests share no state.
 */
#include "corpus/channel_texts.h"

#include <gtest/gtest.h>

namespace ruvo::corpus {
namespace {

TEST(RuvoChannelTexts, EmptyFilesGiveEmptyTexts) {
  for (const char* path : {"a.md", "a.tex", "a.rs", "makefile"}) {
    ChannelTexts texts = file_channel_texts(path, "");
    EXPECT_EQ(texts.head, "") << path;
    EXPECT_EQ(texts.symbols, "") << path;
    EXPECT_EQ(texts.body, "") << path;
  }
}

TEST(RuvoChannelTexts, DocumentsHeadAfterFrontMatterAndHeadingsAsSymbols) {
  ChannelTexts closed = file_channel_texts("notes.md", "---\ntitle: x\n---\nFirst words here\n# Intro\n");
  EXPECT_EQ(closed.head, "First words here # Intro");
  EXPECT_EQ(closed.symbols, "Intro");
  EXPECT_EQ(closed.body, "---\ntitle: x\n---\nFirst words here\n# Intro\n");

  // With no closing `---` the block is ordinary text, so its marker and its keys stay in the head.
  ChannelTexts open = file_channel_texts("notes.txt", "---\ntitle: x\nno close");
  EXPECT_EQ(open.head, "--- title: x no close");

  // White space after the hashes may be a line feed: the bare `#` takes `Intro` from the next
  // line. Seven hashes, or a hash with no space after it, give no heading, while a shell comment
  // inside the fence does count.
  ChannelTexts headings = file_channel_texts(
      "a.md", "## Setup ##\n#\nIntro\n####### seven\n#title\n```sh\n# shell comment\n```\n");
  EXPECT_EQ(headings.symbols, "Setup ## . Intro . shell comment");

  // A captured heading keeps the carriage return of its line ending.
  EXPECT_EQ(file_channel_texts("a.md", "# One\r\n# Two\r\n").symbols, "One\r . Two\r");
}

TEST(RuvoChannelTexts, LatexHeadFromTitleAndAbstract) {
  const std::string paper =
      "\\documentclass{article}\n\\title{On Cells}\n\\begin{document}\n\\maketitle\n"
      "\\begin{abstract}We count pairs.\\end{abstract}\n\\section{Intro}\nText % a note\n"
      "\\begin{theorem}[Main result]\nx\n\\end{theorem}\n\\subsection*{More}\n\\end{document}\n";
  ChannelTexts texts = file_channel_texts("paper.tex", paper);
  EXPECT_EQ(texts.head, "On Cells. We count pairs.");
  // Section titles come before theorem titles, so `Main result` ends up last although it stands
  // before `More` in the paper.
  EXPECT_EQ(texts.symbols, "Intro . More . Main result");
  EXPECT_EQ(texts.body, strip_latex(paper));

  // Without a title or an abstract the head falls back to the stripped prose; the command's name
  // goes but its braces stay.
  EXPECT_EQ(file_channel_texts("a.tex", "\\emph{plain} words %gone\nmore").head, "{plain} words more");
  EXPECT_EQ(file_channel_texts("a.tex", "preamble\n\\begin{document}\nbody text").head, "body text");
}

TEST(RuvoChannelTexts, StripLatex) {
  EXPECT_EQ(strip_latex("100\\% sure"), "100\\% sure");
  EXPECT_EQ(strip_latex("x % note\ny"), "x \ny");
  EXPECT_EQ(strip_latex("% whole line\nkept"), "\nkept");
  EXPECT_EQ(strip_latex("  \\usepackage{amsmath}\n\\label{x} rest\nok"), " \n \nok");
  // A line that starts with a preamble-like command goes whole.
  EXPECT_EQ(strip_latex("\\citep{a} and \\emph{c}\n\\emph*{b}"), " \n {b}");
}

TEST(RuvoChannelTexts, CodeHeadFromTheLeadingCommentBlock) {
  // Each text is read under a Python path, yet the comment markers of C, Rust, SQL and Lisp are
  // recognised too.
  struct Case {
    std::string text;
    std::string head;
  } cases[] = {
      {"#!/usr/bin/env python\n# -*- coding: utf-8 -*-\n\"\"\"Parse the things.\"\"\"\nimport os\n", "Parse the things."},
      {"#include <stdio.h>\n// After include\n", ""},
      {"/*\n * Line one\n * Line two\n */\nint x;\n", "Line one Line two"},
      {"/** Doc */\nint x;\n", "* Doc"},
      {"// first\n\n// second\ncode();\n// third\n", "first second"},
      {"/// Rust doc\n//! crate doc\n-- sql\n;; lisp\n% tex\n#[derive(Debug)]\nstruct A;\n", "Rust doc crate doc sql lisp tex"},
      {"#\n# after a bare hash\nx\n", "after a bare hash"},
      {"x\n// too late\n", ""},
      {"'''\nmulti\nline'''\n", "multi line"},
      {"/* open\nstill ** */ code\n", "open still **"},
      {"ab\n// never\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(file_channel_texts("f.py", c.text).head, c.head) << c.text;

  // Only the first 300 lines are searched.
  std::string late(300, '\n');
  // The 300 line feeds fill the first 300 lines, which puts this comment just past the limit.
  late += "// beyond\n";
  EXPECT_EQ(file_channel_texts("f.c", late).head, "");
}

TEST(RuvoChannelTexts, CodeSymbolsAreDeclarationsThenConstants) {
  const std::string code =
      "pub(super) async fn load(\nexport default class Widget {}\nconst LIMIT = 3\n"
      "    def run(self):\nextern \"C\" fn ffi() {}\nmacro_rules! m {}\nlet x = 1;\nstruct *Ptr;\n";
  EXPECT_EQ(file_channel_texts("a.js", code).symbols, "load Widget run ffi m Ptr LIMIT x");
}

TEST(RuvoChannelTexts, SectionTextsFromTitleLeadAndProse) {
  const std::string text =
      "\n\nRun `make` first,\nthen go.\n\n```sh\n# not a symbol\n`nor this`\n```\n### Deeper\nmore\n";
  ChannelTexts texts = section_channel_texts("Setup", text);
  EXPECT_EQ(texts.head, "Setup. Run `make` first, then go.");
  // Headings precede inline code, so `Deeper` comes before the earlier `make`; nothing inside the
  // fence counts.
  EXPECT_EQ(texts.symbols, "Deeper . make");
  EXPECT_EQ(texts.body, "Setup\n" + text);

  ChannelTexts lead_in = section_channel_texts("", "words here");
  EXPECT_EQ(lead_in.head, ". words here");
  EXPECT_EQ(section_channel_texts("Empty", "").body, "Empty\n");
}

TEST(RuvoChannelTexts, LinesDropCarriageReturnsAndAFinalFeed) {
  EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
  // A carriage return is dropped only in front of a line feed, so a lone one stays.
  EXPECT_EQ(split_lines("\r"), (std::vector<std::string_view>{"\r"}));
  EXPECT_TRUE(split_lines("").empty());
}

}  // namespace
}  // namespace ruvo::corpus
