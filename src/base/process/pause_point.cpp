#include "base/process/pause_point.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sorvani::process {
namespace {

struct Pause {
  std::string moment;
  std::string mark;
};

const Pause& wanted_pause() {
  static const Pause pause = [] {
    Pause read;
    if (const char* moment = std::getenv("SORVANI_PAUSE_AT")) read.moment = moment;
    if (const char* mark = std::getenv("SORVANI_PAUSE_MARK")) read.mark = mark;
    return read;
  }();
  return pause;
}

}  // namespace

void pause_point(std::string_view moment) {
  const Pause& pause = wanted_pause();
  if (pause.moment.empty() || pause.moment != moment) return;
  if (!pause.mark.empty()) {
    const int fd = ::open(pause.mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
    }
  }
  for (;;) ::pause();
}

}  // namespace sorvani::process
