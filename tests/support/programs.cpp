/*
 * Starts other programs straight from argument lists, in two ways. Those that run to their end go
 * through spawn_and_wait, which sends their output to files and turns the outcome into one number;
 * the tool wrappers reduce that to true or false, or to lines of complaint. PortProgram instead
 * leaves its child running, learns the port through a pipe, and keeps the pid so that its
 * destructor can end and reap it.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "support/files.h"
#include "support/temp_folder.h"

extern char** environ;

namespace sorvani::testing {
namespace {

std::vector<std::string> joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Closes the spawn actions however the spawn ends.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Runs argv with an empty standard input, standard output to `out_file`
// and standard error to `err_file`, or to the same file when that is empty.
int spawn_and_wait(const std::vector<std::string>& argv, const std::string& out_file,
                   const std::string& err_file) {
  if (argv.empty()) return -1;
  // The spawn call wants mutable char pointers, so the arguments are copied; texts must stay
  // unchanged while args points into it.
  std::vector<std::string> texts = argv;
  std::vector<char*> args;
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err_file.empty()) {
    // Actions run in the order they were added, so standard output is already the file here.
    // Duplicating it shares one file offset, where opening the file a second time would let the
    // two streams overwrite each other.
    posix_spawn_file_actions_adddup2(&spawn.actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], &spawn.actions, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal caught by the test can interrupt the wait; trying again keeps the child from being
  // left unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
  const std::string sink = output_file.empty() ? "/dev/null" : output_file.string();
  return spawn_and_wait(argv, sink, {});
}

ProgramOutput run_program_output(const std::vector<std::string>& argv) {
  // The folder must outlive both reads below, since the child's output exists only as files in it.
  TempFolder scratch;
  ProgramOutput output;
  output.status = spawn_and_wait(argv, scratch.file("out"), scratch.file("err"));
  output.out = read_text(scratch / "out");
  output.err = read_text(scratch / "err");
  return output;
}

bool sox(const std::vector<std::string>& args) {
  return run_program(joined({"sox", "-V1"}, args)) == 0;
}

std::string wav_reader_complaints(const std::filesystem::path& wav) {
  const std::string file = wav.string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
      {"soxi", {"soxi", file}},
      {"sox", {"sox", "-V2", file, "-n"}},
      {"ffprobe", {"ffprobe", "-v", "warning", "-hide_banner", "-i", file}},
  };
  std::string complaints;
  for (const auto& [name, argv] : readers) {
    const ProgramOutput run = run_program_output(argv);
    if (run.status != 0) complaints += name + ": exit status " + std::to_string(run.status) + "\n";
    std::size_t start = 0;
    while (start < run.err.size()) {
      // A last line without a newline ends at the text's size. For "a\n\nb" the rounds take "a",
      // skip the empty line, take "b" with end 4, and stop at start 5.
      const std::size_t end = std::min(run.err.find('\n', start), run.err.size());
      if (end > start) complaints += name + ": " + run.err.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return complaints;
}

bool ffmpeg(const std::vector<std::string>& args) {
  const std::vector<std::string> quiet = {"ffmpeg",   "-hide_banner", "-loglevel", "error",
                                          "-nostdin", "-y"};
  return run_program(joined(quiet, args)) == 0;
}

bool fluidsynth(const std::vector<std::string>& args, const std::filesystem::path& sound_font,
                const std::filesystem::path& midi) {
  const std::vector<std::string> first = {"fluidsynth", "-ni", "-o", "synth.dynamic-sample-loading=1"};
  return run_program(joined(joined(first, args), {sound_font.string(), midi.string()})) == 0;
}

PortProgram::PortProgram(const std::vector<std::string>& argv, const std::string& what) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> owned = argv;
  std::vector<char*> args;
  for (auto& arg : owned) args.push_back(arg.data());
  args.push_back(nullptr);
  int spawned = 0;
  {
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&spawn.actions, out[0]);
    // Unlike run_program, this does not search the PATH, so argv[0] has to be a path.
    spawned = ::posix_spawn(&pid_, args[0], &spawn.actions, nullptr, args.data(), environ);
  }
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + what);
  }
  // The constructor blocks here until the child ends its first line or closes its output.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // Text without leading digits gives 0, as does an empty line from a child that ended early, so 0
  // serves as the mark for no port.
  port_ = static_cast<std::uint16_t>(std::strtoul(line.c_str(), nullptr, 10));
  // A constructor that throws gets no destructor call, so the child has to be ended and reaped
  // here.
  if (port_ == 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(what + " printed no port");
  }
}

PortProgram::~PortProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat line means that the process is gone and already reaped.
  if (!std::getline(stat, line)) return false;
  // The name stands in parentheses and may itself hold spaces or a ")", so the last one is sought.
  // In "7 (a) b) Z 1" the state is two characters after it: Z, a process that has ended but is not
  // yet reaped.
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || line.substr(after_name + 2, 1) != "Z";
}

}  // namespace sorvani::testing
