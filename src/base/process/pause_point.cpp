/*
 * Parks the calling thread for good when the moment it reaches equals the one set in the
 * environment.
 */
#include "base/process/pause_point.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/fs/fs.h"

namespace sorvani::process {
namespace {

struct Pause {
  std::string moment;
  std::string mark;
};

const Pause& wanted_pause() {
  // Filled on the first call; later environment changes go unnoticed.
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
  // A failed write is ignored and the thread still stops.
  if (!pause.mark.empty()) (void)fs::write_file_atomic(pause.mark, std::to_string(::getpid()) + "\n");
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace sorvani::process
