// `sorvani tags`: its console lines as case files, and the built program
// run over a project as a producer runs it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands/tags.h"
#include "base/json/record.h"
#include "base/process/process.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/resolve.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/source_paths.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::app {
namespace {

std::string console_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Turns one case file into the console text it should give. The graph section is required; a words
// section adds the lines of resolving that phrase against the sample session after the graph's own
// lines.
sorvani::testing::Outputs tags_console_case(const sorvani::testing::TextCase& c) {
  auto graph = read_json_text<Graph>(c.text("graph"));
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // one. The failure is recorded here and the next line leaves with no outputs.
  EXPECT_TRUE(graph.ok()) << (graph.ok() ? "" : graph.error().message);
  if (!graph.ok()) return {};
  std::vector<std::string> lines = tag_graph_lines(graph.value());
  if (c.find("words")) {
    std::string words = c.text("words");
    // The section's closing line feed isn't part of the phrase; left in, it would reach both the
    // resolver and the printed line.
    if (words.ends_with('\n')) words.pop_back();
    const tags::Determination determination = tags::resolve_phrase(
        graph.value(), *sorvani::testing::sample_session(), words, tags::Pointer{}, {});
    for (std::string& line : resolution_lines(words, determination)) lines.push_back(std::move(line));
  }
  return {{"console", console_text(lines)}};
}

SORVANI_TEXT_CASES(TagsConsole, "tests/app/tags_cli/cases/console", tags_console_case);

std::filesystem::path tags_cli_program() { return std::filesystem::path(SORVANI_BINARY_DIR) / "sorvani"; }

// The program with only the stand-in's folder on its PATH (and no home),
// so it runs that stand-in and not the ruvo beside it.
process::RunResult run_tags_program(const std::vector<std::string>& args, const std::string& stub) {
  std::vector<std::string> argv = {tags_cli_program().string(), "tags"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::RunOptions options;
  const std::filesystem::path stubs = std::filesystem::path(SORVANI_SOURCE_DIR) / "tools" / "ruvo_stubs";
  options.environment = {{"PATH", (stubs / stub).string() + ":/usr/bin:/bin"}, {"HOME", "/nonexistent"}};
  options.time_limit = std::chrono::seconds(60);
  Result<process::RunResult> ran = process::run(argv, options);
  EXPECT_TRUE(ran);
  // A run that couldn't be started has already been recorded as a failure; the empty result lets
  // the caller's checks go on.
  return ran ? std::move(ran).value() : process::RunResult{};
}

// Follows a whole successful run: the printed text, the graph left on disk, and the absence of a
// record of the phrase that was resolved.
TEST(TagsProgram, BuildsSavesAndResolvesWithoutRecording) {
  sorvani::testing::TempFolder dir;
  const std::filesystem::path project = dir / "song";
  std::filesystem::create_directories(project);
  // What save returns tests true on failure, which is why success is asserted with FALSE.
  ASSERT_FALSE(project::session_file_store().save(project::session_file(project),
                                                   *sorvani::testing::sample_session("song")));
  const process::RunResult run = run_tags_program({project.string(), "--resolve", "the kick"}, "valid_report");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The elapsed time differs from run to run, so "; 1.2 s" becomes "; <s> s" before the text is
  // compared. Just the time is masked; the counts must match exactly.
  const std::string out = testing::replace_matches(run.out, R"(; [0-9]+\.[0-9] s\n)", "; <s> s\n");
  EXPECT_EQ(out,
            "  5 entities, 2 facets, 3 values, 4 triples, 1 concept; V = 0.500 (0 of 12 pairs certified, "
            "0 open, 2 indiscernible, 1 cell); <s> s\n"
            "  concept drum things                                 2 parts\n"
            "  resolve \"the kick\": convergent\n"
            "    probe words    reached clip:kick@0\n"
            "    -> clip:kick@0\n");
  std::optional<Graph> saved = tags::load_tag_graph(project);
  ASSERT_TRUE(saved);
  // The same 4 triples the console reported, read back from the file, so the printed and the saved
  // graph agree.
  EXPECT_EQ(saved->stats.triples, 4u);
  // Resolving a phrase from the command line prints the answer but must not leave a deposits file.
  EXPECT_FALSE(std::filesystem::exists(tags::tags_folder(project) / "deposits.jsonl"));
}

TEST(TagsProgram, AGraphThatCannotBeSavedFailsBeforeAnythingIsPrinted) {
  sorvani::testing::TempFolder dir;
  const std::filesystem::path project = dir / "song";
  std::filesystem::create_directories(project);
  ASSERT_FALSE(project::session_file_store().save(project::session_file(project),
                                                   *sorvani::testing::sample_session("song")));
  // Puts a folder, with another inside it, where the graph file belongs. A file can't be renamed
  // over or opened for writing at such a path, so saving fails whatever the user's permissions,
  // even for root.
  std::filesystem::create_directories(tags::graph_file(project) / "in the way");
  const process::RunResult run = run_tags_program({project.string()}, "failing");
  EXPECT_EQ(run.exit_code, 1);
  // Empty output shows that saving comes before printing: nobody sees a result that wasn't kept.
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
}

TEST(TagsProgram, AProjectWithoutASessionFails) {
  sorvani::testing::TempFolder dir;
  // The folder is never created, so the run fails for want of a session.
  const process::RunResult run = run_tags_program({(dir / "nothing").string()}, "failing");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The message has to name the file that was looked for, not just report a failure.
  EXPECT_NE(run.err.find("session.json"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sorvani::app
