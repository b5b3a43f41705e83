#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the built tool with plain arguments (no shell quoting needed).
ProgramRun run_tool(const std::string& args) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ruvo_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string command = std::string(SORVANI_BINARY_DIR) + "/ruvo " + args + " >" +
                        (dir / "out").string() + " 2>" + (dir / "err").string();
  int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(RuvoProgram, ExitStatusesAndStreams) {
  ProgramRun version = run_tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ruvo 0.1.0\n");
  EXPECT_EQ(version.err, "");

  ProgramRun bare = run_tool("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err.rfind("Individuate the files of a repository", 0), 0u);

  ProgramRun refused = run_tool("run --budget x");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("error: invalid value 'x' for '--budget <BUDGET>'", 0), 0u);

  ProgramRun run = run_tool("run . --generator lexical");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ruvo: the run command is not available yet\n");
}

}  // namespace
