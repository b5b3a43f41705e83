/*
 * Starts a Python script as a child process and drives it through a pipe on its standard input and
 * two files in a temporary folder. Commands go down the pipe; the script's printed answers land in
 * "out" and the bytes it received in "received". Nothing signals the parent when either file
 * grows, so the waiting methods poll the files through one shared helper until a condition holds
 * or a limit passes. Closing the pipe is what ends the child.
 */
#include "fake_script.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/source_paths.h"

extern char** environ;

namespace sorvani::fl_link::testing {
namespace {

// A file that does not exist yet reads as empty, because polling can begin before the script has
// created it.
std::string read_all(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  return sorvani::testing::read_text(path);
}

}  // namespace

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero, and once more after the last sleep.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

FakeScript::FakeScript(std::uint16_t port, FakeScriptOptions options) {
  const std::string script =
      (std::filesystem::path(SORVANI_SOURCE_DIR) / "tools/fake_fl_script/fake_fl_script.py")
          .string();
  std::vector<std::string> args = {"/usr/bin/python3", script, "--fl-addr",
                                   "127.0.0.1:" + std::to_string(port), "--record",
                                   record_file()};
  // Added before the pointers below are taken: growing `args` afterwards could move its strings
  // and leave argv dangling.
  if (options.receive_buffer > 0) {
    args.insert(args.end(), {"--receive-buffer", std::to_string(options.receive_buffer)});
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see it end. The copy made on descriptor 0 does not carry the flag and stays
  // open.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the script");
  const std::string out = folder_.file("out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[0]);
  commands_ = pipe_ends[1];
  if (spawned != 0) throw std::runtime_error("the fake FL script did not start");
  if (!wait_for("connected")) throw std::runtime_error("the fake FL script did not connect");
}

FakeScript::~FakeScript() {
  if (commands_ >= 0) ::close(commands_);  // end of its input: it closes and ends
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child still runs and its pid once it is reaped. After
  // five seconds the child is killed and reaped with a blocking wait, so no zombie is left.
  const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                std::chrono::seconds(5));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
}

bool FakeScript::command(const std::string& command, const std::string& answer) {
  const std::string line = command + "\n";
  if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  return wait_for(answer);
}

bool FakeScript::wait_for(const std::string& word, std::chrono::milliseconds limit) const {
  return eventually(
      [&] {
        // The newline in front lets the first line match like the others, and whole lines are
        // compared, so "connected" is not found in "disconnected". All output so far is searched:
        // a word printed earlier satisfies the wait at once.
        const std::string said = "\n" + read_all(folder_ / "out");
        return said.find("\n" + word + "\n") != std::string::npos;
      },
      limit);
}

std::string FakeScript::received() const { return read_all(record_file()); }

std::string FakeScript::received_at_least(std::size_t bytes,
                                          std::chrono::milliseconds limit) const {
  std::string text;
  eventually(
      [&] {
        text = received();
        return text.size() >= bytes;
      },
      limit);
  // On a timeout this is the shorter text read last, so the caller's comparison shows what did
  // arrive.
  return text;
}

}  // namespace sorvani::fl_link::testing
