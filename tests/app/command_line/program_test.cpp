#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"
#include "support/source_paths.h"

namespace {

using ProgramRun = sorvani::testing::ProgramOutput;

// Runs the built daemon with these arguments, its two streams kept apart.
ProgramRun run_daemon(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(SORVANI_BINARY_DIR) + "/sorvani");
  return sorvani::testing::run_program_output(args);
}

TEST(SorvaniProgram, ExitStatusesAndStreams) {
  ProgramRun version = run_daemon({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sorvani 0.2.0\n");
  EXPECT_EQ(version.err, "");

  ProgramRun help = run_daemon({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Check a program without running it\n", 0), 0u);

  ProgramRun refused = run_daemon({"studio", "--port", "70000"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("error: invalid value '70000' for '--port <PORT>'", 0), 0u);

  // A file that is missing fails the command with status 1 and its message.
  ProgramRun hits = run_daemon({"hits", "kick.wav", "--from", "1"});
  EXPECT_EQ(hits.status, 1);
  EXPECT_EQ(hits.out, "");
  EXPECT_EQ(hits.err, "Error: kick.wav: No such file or directory (os error 2)\n");
}

}  // namespace
