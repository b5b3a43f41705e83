#pragma once
// Child processes started from an argument list, never through a shell:
// output captured, an optional time limit after which the child is killed,
// and a PATH lookup of the program.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace sorvani::process {

struct RunOptions {
  std::filesystem::path working_folder = {};  // empty: the studio's own
  // Variables set for the child on top of the studio's environment; a name
  // given here replaces the inherited value.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Unset: wait as long as the child runs.
  std::optional<std::chrono::milliseconds> time_limit = {};
};

struct RunResult {
  std::string out;  // everything the child wrote to standard output
  std::string err;  // and to standard error
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> signal;       // set when a signal ended it
  bool timed_out = false;          // killed at the time limit
  bool success() const { return exit_code == 0 && !timed_out; }
};

// Runs argv[0] with the arguments argv[1..], standard input empty, and
// waits for it (or for the time limit, when the child and everything it
// started in its process group are killed). The program is looked up on the
// PATH (the PATH from `options.environment` when it sets one) unless it
// contains a "/". Fails with "program not found: <name>" when there is no
// such program, and with the system's text when it cannot be started.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts the program like `run` but neither captures its output (the child
// shares the studio's standard streams) nor waits for it.
Status spawn_detached(const std::vector<std::string>& argv, const RunOptions& options = {});

// The first executable file named `program` in the folders of `path_value`
// (split on ":"; an empty entry means the current folder).
std::optional<std::filesystem::path> find_on_path(std::string_view program,
                                                  std::string_view path_value);
// The same over the studio's own PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace sorvani::process
