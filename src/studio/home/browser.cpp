#include "studio/home/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace sorvani::studio {

void open_in_browser(std::string_view address) {
  std::string program = "xdg-open";
  std::string argument(address);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error_number = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error_number != 0) {
    char buffer[256];
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    std::fprintf(stderr,
                 "  could not open a browser (%s (os error %d)); open the address above by hand\n",
                 text, error_number);
    std::fflush(stderr);
    return;
  }
  // Nobody waits for the handler; this thread only reaps it when it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace sorvani::studio
