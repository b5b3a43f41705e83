/*
 * Runs the built tool as a separate process and checks that exit status, standard output and
 * standard error agree for a version request, a bare call, a refused option and a missing report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"
#include "support/source_paths.h"

namespace {

using ProgramRun = sorvani::testing::ProgramOutput;

// Runs the built tool with these arguments, its two streams kept apart.
ProgramRun run_tool(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(SORVANI_BINARY_DIR) + "/ruvo");
  return sorvani::testing::run_program_output(args);
}

TEST(RuvoProgram, ExitStatusesAndStreams) {
  ProgramRun version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ruvo 0.1.0\n");
  EXPECT_EQ(version.err, "");

  ProgramRun bare = run_tool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  // rfind from position 0 matches only at the very start, so this compares the beginning and
  // leaves the rest of the help text free.
  EXPECT_EQ(bare.err.rfind("Individuate the files of a repository", 0), 0u);

  ProgramRun refused = run_tool({"run", "--budget", "x"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("error: invalid value 'x' for '--budget <BUDGET>'", 0), 0u);

  // A command line that parses but fails while running exits with 1, a refused one with 2.
  ProgramRun report = run_tool({"report", "no/such/run"});
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.out, "");
  EXPECT_EQ(report.err, "Error: no ruvo report at no/such/run (run `ruvo run no/such/run` first)\n");
}

}  // namespace
