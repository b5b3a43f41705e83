#include "studio/home/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "base/fs/fs.h"

extern char** environ;

namespace sorvani::home {

namespace {

void say_no_browser(const std::string& reason) {
  std::fprintf(stderr, "  could not open a browser (%s); open the address above by hand\n",
               reason.c_str());
  std::fflush(stderr);
}

}  // namespace

void open_in_browser(std::string_view address, std::function<void()> failed) {
  // Started here rather than through the process layer's detached spawn:
  // that one reports a missing program as "program not found: xdg-open",
  // while the user is told the system's own reason ("No such file or
  // directory (os error 2)").
  std::string program = "xdg-open";
  std::string argument(address);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error_number = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error_number != 0) {
    say_no_browser(fs::os_error_text(error_number));
    if (failed) failed();
    return;
  }
  // Nobody waits for the handler; this thread reaps it when it ends, and
  // says so when it could not open anything (no desktop, no browser).
  std::thread([pid, failed = std::move(failed)] {
    int status = 0;
    pid_t ended = 0;
    do {
      ended = ::waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
    say_no_browser(WIFEXITED(status) ? "xdg-open ended with status " +
                                           std::to_string(WEXITSTATUS(status))
                                     : std::string("xdg-open was stopped by a signal"));
    if (failed) failed();
  }).detach();
}

}  // namespace sorvani::home
