#include "support/link_swapper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sorvani::testing {
namespace {

// Swaps until SIGTERM: whenever the folder stands as a real one (the
// studio made it, or put it back), it is moved aside, its files kept beside
// it, and the link takes its place. Says "swapping" once the first link
// stood, and the number of links at the end. Any step may fail while the
// studio changes the folder meanwhile: the loop goes on regardless.
constexpr const char* kSwapper = R"(
import os, signal, sys
folder, outside = sys.argv[1], sys.argv[2]
links = 0
stopping = []
signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
while not stopping:
    if os.path.islink(folder):
        continue
    try:
        os.rename(folder, "%s.moved-%d" % (folder, links))
    except OSError:
        pass
    try:
        os.symlink(outside, folder)
    except OSError:
        continue
    links += 1
    if links == 1:
        print("swapping", flush=True)
try:
    if os.path.islink(folder):
        os.unlink(folder)
except OSError:
    pass
print(links, flush=True)
)";

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') return line;
    line += c;
  }
}

}  // namespace

LinkSwapper::LinkSwapper(const std::filesystem::path& folder, const std::filesystem::path& outside) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the swapper");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> argv = {"python3", "-c", kSwapper, folder.string(), outside.string()};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  from_child_ = pipe_fds[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("python3 could not be started");
  }
  if (read_line(from_child_) != "swapping") {
    stop();
    throw std::runtime_error("the swapper never put a link in the folder's place");
  }
}

long LinkSwapper::stop() {
  if (pid_ < 0) return 0;
  ::kill(pid_, SIGTERM);
  const std::string count = read_line(from_child_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ::close(from_child_);
  from_child_ = -1;
  try {
    return std::stol(count);
  } catch (...) {
    return 0;
  }
}

LinkSwapper::~LinkSwapper() { (void)stop(); }

}  // namespace sorvani::testing
