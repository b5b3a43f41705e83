#pragma once
// Child processes started from an argument list, never through a shell:
// output captured, an optional time limit after which the child is killed,
// and a PATH lookup of the program.
//
// Every child gets only its three standard streams (and the one folder a
// caller passes it on purpose, RunOptions::passed_folder): whatever else
// this program has open (listening and client sockets, locks, files) is
// closed in the child before its program runs, close-on-exec or not. And every
// child ends when this program ends, however it ends (quit, a signal,
// kill -9): the system kills it then.

#include <chrono>
#include <filesystem>
#include <functional>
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
  // Inherited variables the child goes without (one given in `environment`
  // is still set).
  std::vector<std::string> unset_environment = {};
  // Unset: wait as long as the child runs.
  std::optional<std::chrono::milliseconds> time_limit = {};
  // `run` only: the child's standard output goes to /dev/null instead of
  // being captured, for a child whose output nobody reads.
  bool discard_output = false;
  // `run` only: at most this many bytes of standard error are kept, the
  // last ones (a complaint ends with what matters); unset keeps it all.
  // The child is still read to its end, so it never blocks on a full pipe.
  std::optional<std::size_t> error_limit = {};
  // A folder descriptor the child keeps as descriptor kPassedFolder, which
  // it reaches by the path passed_folder_path() names: a child that writes
  // a folder the studio opened beneath its root without links writes into
  // that very folder, whatever link is swapped into the folder's path
  // meanwhile. -1: none.
  int passed_folder = -1;
};

// The descriptor a passed folder is in the child, and the path by which
// the child reaches it ("/proc/self/fd/3").
inline constexpr int kPassedFolder = 3;
std::string passed_folder_path();

struct RunResult {
  std::string out;  // everything the child wrote to standard output
  std::string err;  // and to standard error (its end, past `error_limit`)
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

struct ExitStatus {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
};

// Starts the program like `run` and returns at once, standard input empty.
// The child never writes to the studio's own streams (they are its log,
// which must never hold a secret): a thread reads what it prints, standard
// output and standard error alike, and logs it a line at a time with every
// secret masked (log::redact), a line past 16 KiB cut there. When the child
// has ended, that thread calls `ended` (when given) with how it ended.
Status spawn_detached(const std::vector<std::string>& argv, const RunOptions& options = {},
                      std::function<void(const ExitStatus&)> ended = {});

// The writing end of a child's standard input, owned by whoever feeds it
// (often a thread of its own). Closing it, or destroying it, ends the
// child's input.
class InputPipe {
 public:
  InputPipe() = default;
  explicit InputPipe(int fd) : fd_(fd) {}
  InputPipe(InputPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InputPipe& operator=(InputPipe&& other) noexcept;
  ~InputPipe() { close(); }

  // Writes every byte, waiting while the child is slow to read. A child
  // that has gone gives "Broken pipe (os error 32)"; the SIGPIPE that comes
  // with it never ends this program.
  Status write_all(std::string_view bytes);
  void close();
  // Gives the descriptor up to the caller (who then closes it), -1 when
  // there is none.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A child whose standard input and output are pipes to this program and
// whose standard error is this program's own. The owner reads the output
// while someone else may feed the input. Destroying a child that has not
// been waited for kills it (with everything in its process group) and reaps
// it, so no child outlives its owner.
class PipedChild {
 public:
  // Looks the program up like `run`, with the same failures.
  static Result<PipedChild> start(const std::vector<std::string>& argv,
                                  const RunOptions& options = {});

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  ~PipedChild();

  // The child's standard input; given out once, empty afterwards.
  InputPipe take_input();

  // Reads up to `size` bytes of the child's standard output, waiting for at
  // least one; 0 once the output has ended (or was closed here).
  Result<std::size_t> read_output(char* buffer, std::size_t size);
  void close_output();
  // Gives the descriptor of the child's output up to the caller (who then
  // reads and closes it, for instance without blocking); -1 when there is
  // none.
  int release_output() { return std::exchange(output_, -1); }

  // How the child ended, once it has; none while it still runs. Reaps it.
  std::optional<ExitStatus> try_wait();

  // Waits for the child to end.
  Result<ExitStatus> wait();

  // Ends the child at once and reaps it.
  void kill();

 private:
  PipedChild() = default;
  void release();

  int pid_ = -1;  // -1 once reaped
  InputPipe input_;
  int output_ = -1;
};

// Marks a descriptor this program opened close-on-exec, for those opened
// where the call cannot say so itself (sockets a library opens).
void keep_from_children(int fd);

// The first executable file named `program` in the folders of `path_value`
// (split on ":"; an empty entry means the current folder).
std::optional<std::filesystem::path> find_on_path(std::string_view program,
                                                  std::string_view path_value);
// The same over the studio's own PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

}  // namespace sorvani::process
