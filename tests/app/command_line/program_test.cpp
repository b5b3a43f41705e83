#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"
#include "support/source_paths.h"
#include "support/text_cases.h"

namespace {

using ProgramRun = sorvani::testing::ProgramOutput;

// Runs the built daemon with these arguments, its two streams kept apart.
ProgramRun run_daemon(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(SORVANI_BINARY_DIR) + "/sorvani");
  return sorvani::testing::run_program_output(args);
}

// The first line of a stream, and whether more follow: a text the
// parser's own cases hold whole is known here by its start.
std::string first_line(const std::string& stream) {
  const std::size_t end = stream.find('\n');
  if (end == std::string::npos) return stream.empty() ? "" : stream + " (no eol)\n";
  return stream.substr(0, end + 1) + (end + 1 < stream.size() ? "(more lines follow)\n" : "");
}

// args: the built daemon's arguments, one a line. status: its exit status;
// out and err: the first line of each stream and whether more follow
// (none: it is empty).
SORVANI_TEXT_CASES(SorvaniProgram, "tests/app/command_line/runs",
                   [](const sorvani::testing::TextCase& c) {
                     const ProgramRun run = run_daemon(c.lines("args"));
                     return sorvani::testing::Outputs{{"status", std::to_string(run.status) + "\n"},
                                                      {"out", first_line(run.out)},
                                                      {"err", first_line(run.err)}};
                   });

}  // namespace
