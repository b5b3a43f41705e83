#pragma once
// Running other programs from tests, from an argument list and never
// through a shell: sox and ffmpeg make real audio files at test time.

#include <sys/types.h>

#include <cstdint>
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

// Whether the process still runs: false once it has ended, even while it
// waits to be reaped by whoever inherited it.
bool process_running(pid_t pid);

// run_program with the standard output and standard error kept apart and
// returned as text.
ProgramOutput run_program_output(const std::vector<std::string>& argv);

// "sox -V1 <args>", quiet but for errors; true when it succeeded.
bool sox(const std::vector<std::string>& args);

// What the outside readers of WAV files say of `wav` beyond reading it:
// each of soxi, sox (reading it through) and ffprobe at its warning level,
// one line per complaint headed by the program's name; empty when all
// three read it without a word and succeed.
std::string wav_reader_complaints(const std::filesystem::path& wav);

// "ffmpeg <args>", quiet, never asking, overwriting its output; true when it
// succeeded.
bool ffmpeg(const std::vector<std::string>& args);

// "fluidsynth -ni <args> <sound font> <midi>", playing the MIDI file into
// the file its args name; true when it succeeded. The font's samples are
// read as the file's presets need them: reading all of the 148 MB General
// MIDI font first cost half a CPU second a render, most of a short one.
bool fluidsynth(const std::vector<std::string>& args, const std::filesystem::path& sound_font,
                const std::filesystem::path& midi);

// A server program run for the length of a test: started from argv (argv[0]
// a path), it prints the loopback port it listens on as its first line, and
// is ended with SIGTERM when this goes. Throws, naming `what`, when it
// cannot be started or prints no port.
class PortProgram {
 public:
  PortProgram(const std::vector<std::string>& argv, const std::string& what);
  ~PortProgram();
  PortProgram(const PortProgram&) = delete;
  PortProgram& operator=(const PortProgram&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace sorvani::testing
