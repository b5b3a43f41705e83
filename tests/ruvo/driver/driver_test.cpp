/*
 * Checks the text the driver prints and the choices it makes about paths: how theta is written,
 * where output goes by default, what the entity and ref lines of a scan look like, and what
 * read_corpus returns. The scan tests pass made-up observations to the line builders and compare
 * whole lines, so widths and limits appear as exact counts of spaces. The read_corpus cases come
 * from text files, each run in a temporary folder of its own.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/files.h"
#include "support/shown_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace ruvo::driver {
namespace {

using sorvani::testing::TempFolder;

// Keys are the prefix and a number from 0. Only the third channel has words, which is why the
// expected lines name "body" alone.
observe::ReceiverView observations_of(std::size_t count, const std::string& prefix = "entity") {
  std::vector<corpus::CorpusEntity> entities;
  for (std::size_t i = 0; i < count; ++i) {
    entities.push_back(corpus::new_corpus_entity(prefix + std::to_string(i), {"", "", "words here"}));
  }
  return observe::read_channel_words(std::move(entities), 20000);
}

// The text must end with a newline. The search starts before it, so "a\nb\n" gives "b\n", newline
// included; a single line is returned whole, because npos + 1 is 0.
std::string last_line(const std::string& text) {
  const std::size_t end = text.size() - 1;
  return text.substr(text.rfind('\n', end - 1) + 1);
}

TEST(RuvoDriver, ThetaPrintsAsShortDecimalText) {
  struct Case {
    double theta;
    std::string text;
  } cases[] = {
      {0.99, "0.99"},   {1.0, "1"},          {0.1 + 0.2, "0.30000000000000004"}, {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},      {-1.0, "-1"},                       {0.5, "0.5"},
      {std::nan(""), "NaN"},                 {INFINITY, "inf"},
  };
  // Values print with the fewest digits that read back as the same number and without an exponent:
  // 0.1 + 0.2 needs seventeen digits, and 1e-7 is written out in full.
  for (const Case& c : cases) EXPECT_EQ(theta_text(c.theta), c.text);
}

TEST(RuvoDriver, OutputFolderBesideTheTarget) {
  TempFolder dir;
  sorvani::testing::write_text(dir / "notes.md", "x");
  EXPECT_EQ(default_output_folder(dir.path()), dir.path() / ".ruvo");
  // For a file the folder gets a level with the file's name, so two files side by side do not
  // share their output.
  EXPECT_EQ(default_output_folder(dir / "notes.md"), dir.path() / ".ruvo" / "notes.md");
}

TEST(RuvoDriver, ScanListsSixtyEntitiesAtMost) {
  corpus::Corpus corpus;
  corpus.root = "/work/proj";
  const std::string sixty = scan_entity_lines(corpus, corpus::Unit::File, observations_of(60));
  // Keys are padded to 56 characters: "entity59" has 8, so 48 spaces follow, then one more before
  // "body".
  EXPECT_EQ(last_line(sixty), "  entity59" + std::string(48, ' ') + " body\n");
  const std::string more = scan_entity_lines(corpus, corpus::Unit::Dir, observations_of(61));
  // Sixty lines are printed and the 61st entity is only counted, while the header still gives the
  // full number.
  EXPECT_EQ(last_line(more), "  ... and 1 more\n");
  EXPECT_TRUE(more.starts_with("/work/proj: 61 entities (Dir), 0 files skipped, 0 unreadable\n"));
}

TEST(RuvoDriver, ScanPadsKeysByCharacters) {
  corpus::Corpus corpus;
  corpus.root = "/r";
  const std::string lines = scan_entity_lines(corpus, corpus::Unit::Section, observations_of(1, "\u00E9t\u00E9/"));
  // The key has 5 characters but 7 bytes, so 51 spaces follow; padding by bytes would give 49.
  EXPECT_EQ(last_line(lines), "  \u00E9t\u00E9/0" + std::string(51, ' ') + " body\n");
  // With its number the key has 71 characters, past the 56 of the column: it is neither cut nor
  // padded, and one space follows.
  const std::string long_key(70, 'k');
  EXPECT_EQ(last_line(scan_entity_lines(corpus, corpus::Unit::File, observations_of(1, long_key))),
            "  " + long_key + "0 body\n");
}

TEST(RuvoDriver, ScanRefLines) {
  corpus::Corpus corpus;
  EXPECT_EQ(scan_ref_lines(corpus), "");
  // A commit name is cut to ten characters and a shorter one is printed whole. The note on changed
  // paths appears only when the third field has a value.
  corpus.sources = {{"main", "0123456789abcdef", std::nullopt}, {"origin/x", "abc", 3}};
  EXPECT_EQ(scan_ref_lines(corpus),
            "  ref main 0123456789\n  ref origin/x abc  (3 paths changed since branching)\n");
}

// path: what is read, below a folder ("{dir}" in the text) holding a.md;
// rev: the revisions asked for, one a line (none: the folder is walked,
// though "main" is skipped, which alone does not switch to git). read:
// the corpus's root and its count of entities, or the error's message.
SORVANI_TEXT_CASES(RuvoReadCorpus, "tests/ruvo/driver/corpus_reads",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder dir;
                     sorvani::testing::write_text(dir / "a.md", "alpha");
                     command_line::ScanArgs args;
                     args.skip_rev = {"main"};
                     if (c.find("rev")) args.rev = c.lines("rev");
                     const std::string path = c.lines("path").at(0);
                     sorvani::Result<corpus::Corpus> read =
                         read_corpus(path == "." ? dir.path() : dir / path, args);
                     // The root must be the folder's canonical path, even where the temporary
                     // folder is reached through a link.
                     if (read) EXPECT_EQ(read->root, std::filesystem::canonical(dir.path()));
                     std::string told = read ? read->root.string() + ": " + std::to_string(read->entities.size()) +
                                                   " entities"
                                             : read.error().message;
                     // The canonical path is replaced first because it may contain the plain one:
                     // with /private/tmp/x and /tmp/x, the other order would leave
                     // "/private{dir}".
                     told = sorvani::testing::shown_with(told, std::filesystem::canonical(dir.path()), "{dir}");
                     return sorvani::testing::Outputs{
                         {"read", sorvani::testing::shown_with(told, dir.path(), "{dir}") + "\n"}};
                   });

}  // namespace
}  // namespace ruvo::driver
