#include "studio/home/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "base/fs/fs.h"

extern char** environ;

namespace sorvani::studio {

void open_in_browser(std::string_view address) {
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
    std::fprintf(stderr, "  could not open a browser (%s); open the address above by hand\n",
                 fs::os_error_text(error_number).c_str());
    std::fflush(stderr);
    return;
  }
  // Nobody waits for the handler; this thread only reaps it when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace sorvani::studio
