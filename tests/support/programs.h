#pragma once
// Running other programs from tests, from an argument list and never
// through a shell: sox and ffmpeg make real audio files at test time.

#include <filesystem>
#include <string>
#include <vector>

namespace sorvani::testing {

// Runs argv[0], looked up on the PATH, with the arguments argv[1..] and an
// empty standard input, and waits for it. Its standard output and standard
// error both go to `output_file` when one is given, else nowhere. The exit
// status; -1 when the program could not be started or a signal ended it.
int run_program(const std::vector<std::string>& argv,
                const std::filesystem::path& output_file = {});

struct ProgramOutput {
  int status = -1;  // as run_program gives it
  std::string out;
  std::string err;
};

// run_program with the standard output and standard error kept apart and
// returned as text.
ProgramOutput run_program_output(const std::vector<std::string>& argv);

// "sox -V1 <args>", quiet but for errors; true when it succeeded.
bool sox(const std::vector<std::string>& args);

// "ffmpeg <args>", quiet, never asking, overwriting its output; true when it
// succeeded.
bool ffmpeg(const std::vector<std::string>& args);

}  // namespace sorvani::testing
