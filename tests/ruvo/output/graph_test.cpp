// The output folder of real runs: the graph read by a real RDF-star parser,
// and what a failed write leaves on disk.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/process/process.h"
#include "output/output.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

namespace {

namespace fs = std::filesystem;
using sorvani::testing::TempFolder;

// Runs the built program inside the temporary folder, so relative arguments such as "c" and "out"
// resolve there. A nonzero exit still comes back as a value; callers must look at exit_code as
// well as at the result itself.
sorvani::Result<sorvani::process::RunResult> run_ruvo(const TempFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(SORVANI_BINARY_DIR) + "/ruvo");
  return sorvani::process::run(args, {.working_folder = folder.path()});
}

// The names and headings hold a blank, an accented letter and quotes, which the graph has to
// escape, while words such as tracks and buses recur across files so that there is something to
// compare. The two sections of notes.md share one body and differ only in their headings.
void write_corpus(const TempFolder& folder) {
  sorvani::testing::write_text(folder / "c" / "a b.md",
                               "# Intro\n\nThe mixer sums tracks into buses.\n\n# Caf\xc3\xa9 \"quoted\"\n\nA tail on tracks.\n");
  sorvani::testing::write_text(folder / "c" / "tempo.md", "# Tempo\n\nTempo from onsets of tracks.\n");
  sorvani::testing::write_text(folder / "c" / "loud.md", "# Loudness of buses\n\nMeasured in LUFS.\n");
  sorvani::testing::write_text(folder / "c" / "notes.md", "# Notes\n\nSame words.\n\n# Notes again\n\nSame words.\n");
}

// Used twice: the tests look here for the n3 package before they start, and the checker gets the
// path as NODE_PATH.
const fs::path kModules = fs::path(SORVANI_SOURCE_DIR) / "web" / "node_modules";

// What the RDF-star parser and the checker say of a graph against its report.
void expect_graph_matches_report(const fs::path& graph, const fs::path& report) {
  auto checked = sorvani::process::run(
      {"node", (fs::path(SORVANI_SOURCE_DIR) / "tests/ruvo/output/graph_check.mjs").string(), graph.string(),
       report.string()},
      {.environment = {{"NODE_PATH", kModules.string()}}});
  // A failed ASSERT returns from this helper only; the calling test goes on, which is harmless
  // while the call is its last statement.
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
}

TEST(RuvoGraph, ARealRdfStarParserReadsTheTriplesOfTheReport) {
  if (!fs::exists(kModules / "n3")) GTEST_SKIP() << "the n3 package is not installed (scripts/setup installs it)";
  TempFolder folder;
  write_corpus(folder);
  auto ran = run_ruvo(folder, {"run", "c", "--unit", "section", "--section-level", "1", "--generator", "lexical",
                               "--ext", "md", "--out", "out"});
  // The result is tested before exit_code is read, and the message follows the same split: the
  // program's own error text if it ran, the launch error if it did not.
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message);
  const std::string report = sorvani::testing::read_text(folder / "out" / "report.json");
  // A graph without triples would agree with its report trivially. The line break after the
  // bracket appears only when the list has an element, so this makes sure the check has something
  // to compare.
  ASSERT_NE(report.find("\"triples\": [\n"), std::string::npos) << "the run witnessed no triple to check";
  expect_graph_matches_report(folder / "out/graph.ttls", folder / "out/report.json");
}

// Text that would close a comment, a literal or an IRI and state a triple of
// its own, were it written unescaped.
const std::string kInjection = "x\n<urn:x> <urn:y> <urn:z> .\n#\r<urn:x> <urn:y> \"w\" .\r#";

TEST(RuvoGraph, LineBreaksInTheTargetAndInFileNamesStateNothing) {
  if (!fs::exists(kModules / "n3")) GTEST_SKIP() << "the n3 package is not installed (scripts/setup installs it)";
  TempFolder folder;
  const std::string target = "c" + kInjection;
  // The text holds no slash, so it stays within one path component and ends up both in the
  // target's name and in an entity's key.
  sorvani::testing::write_text(folder / target / ("mixer" + kInjection + ".md"), "The mixer sums tracks.\n");
  sorvani::testing::write_text(folder / target / "tempo.md", "Tempo from onsets of tracks.\n");
  sorvani::testing::write_text(folder / target / "loud.md", "Loudness of buses and tracks.\n");
  auto ran = run_ruvo(folder, {"run", target, "--generator", "lexical", "--out", "out"});
  ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error().message);
  expect_graph_matches_report(folder / "out/graph.ttls", folder / "out/report.json");
}

TEST(RuvoGraph, LineBreaksInTheModelsNameStateNothing) {
  if (!fs::exists(kModules / "n3")) GTEST_SKIP() << "the n3 package is not installed (scripts/setup installs it)";
  TempFolder folder;
  // Filled by hand because the text must sit in the generator's name, which the runs in the other
  // tests fix as "lexical".
  ruvo::report::Report report;
  report.tool = "ruvo";
  report.version = "0.1.0";
  report.target = "/work/notes";
  report.unit = "file";
  report.generator = "ollama:llama3.2" + kInjection;
  // The counts agree with the single cell below: two entities make one pair, and that pair is
  // indiscernible.
  report.n = 2;
  report.pairs = 1;
  report.indiscernible = 1;
  report.entities.resize(2);
  report.entities[0].key = "a.md";
  report.entities[1].key = "b.md";
  for (ruvo::report::EntityOut& entity : report.entities) entity.status = "cell";
  report.cells = {{"a.md", "b.md"}};
  sorvani::testing::write_text(folder / "graph.ttls", ruvo::output::render_graph_turtle(report));
  sorvani::testing::write_text(folder / "report.json", ruvo::report::write_report_json(report));
  expect_graph_matches_report(folder / "graph.ttls", folder / "report.json");
}

TEST(RuvoOutputFolder, AFailedWriteKeepsEarlierFilesWholeAndLeavesNoTemporaries) {
  TempFolder folder;
  write_corpus(folder);
  const std::vector<std::string> run = {"run", "c", "--generator", "lexical", "--out", "out"};
  ASSERT_TRUE(run_ruvo(folder, run));
  // A marker in place of the first run's content: if the second run replaced this file, the text
  // would be gone.
  sorvani::testing::write_text(folder / "out" / "record.jsonl", "earlier run\n");
  fs::remove(folder / "out" / "reading.json");
  fs::create_directory(folder / "out" / "reading.json");  // cannot be replaced by a file
  // Removed so that finding it afterwards proves the second run wrote it, despite the failure on
  // reading.json.
  fs::remove(folder / "out" / "report.json");

  auto ran = run_ruvo(folder, run);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_TRUE(ran->out.empty()) << "no summary after a failed write: " << ran->out;
  EXPECT_NE(ran->err.find("Error: "), std::string::npos) << ran->err;
  EXPECT_TRUE(fs::exists(folder / "out" / "report.json"));
  EXPECT_TRUE(fs::exists(folder / "out" / "graph.ttls"));
  EXPECT_EQ(sorvani::testing::read_text(folder / "out" / "record.jsonl"), "earlier run\n");
  // Directory iteration has no fixed order, hence the sort. Comparing the full list of names means
  // that any leftover temporary file fails the test; reading.json in it is the directory made
  // above.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder / "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"generator.jsonl", "graph.ttls", "reading.json", "record.jsonl",
                                             "report.json"}));
}

// In IRIs, bytes outside letters, digits and a few marks become percent escapes one by one, so the
// two UTF-8 bytes of é give %C3%A9, and # becomes %23 instead of opening a fragment. Slashes stay.
TEST(RuvoGraphTerms, EntityIrisAndLiteralsEscapeWhatTurtleNeeds) {
  const std::pair<std::string, std::string> iris[] = {
      {"docs/a b.md#Intro", "<urn:ruvo:entity:docs/a%20b.md%23Intro>"},
      {"caf\xc3\xa9.md", "<urn:ruvo:entity:caf%C3%A9.md>"},
      {"A-z_0.9~/x", "<urn:ruvo:entity:A-z_0.9~/x>"},
      {"", "<urn:ruvo:entity:>"},
  };
  for (const auto& [key, iri] : iris) EXPECT_EQ(ruvo::output::entity_iri(key), iri);
  // Control characters with a short Turtle escape use it, the others a four-digit one. In the last
  // row the blank after \x07 also ends the C++ hex escape, which would otherwise swallow the
  // letters of "feed".
  const std::pair<std::string, std::string> literals[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
      {"bell\x07 feed\f back\b del\x7f", "\"bell\\u0007 feed\\f back\\b del\\u007F\""},
  };
  for (const auto& [text, literal] : literals) EXPECT_EQ(ruvo::output::turtle_literal(text), literal);
}

}  // namespace
