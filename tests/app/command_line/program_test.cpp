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

// Runs the built daemon with plain arguments (no shell quoting needed).
ProgramRun run_daemon(const std::string& args) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("sorvani_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string command = std::string(SORVANI_BINARY_DIR) + "/sorvani " + args + " >" +
                        (dir / "out").string() + " 2>" + (dir / "err").string();
  int raw = std::system(command.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return run;
}

TEST(SorvaniProgram, ExitStatusesAndStreams) {
  ProgramRun version = run_daemon("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sorvani 0.2.0\n");
  EXPECT_EQ(version.err, "");

  ProgramRun help = run_daemon("check --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Check a program without running it\n", 0), 0u);

  ProgramRun refused = run_daemon("studio --port 70000");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("error: invalid value '70000' for '--port <PORT>'", 0), 0u);

  ProgramRun hits = run_daemon("hits kick.wav --from 1");
  EXPECT_EQ(hits.status, 1);
  EXPECT_EQ(hits.err, "Error: the hits command is not available in this build yet\n");
}

}  // namespace
