#pragma once
// Named moments where a test stops the real studio to kill it there, so
// that what a kill leaves at that moment is tried without racing a clock.
// Only when SORVANI_PAUSE_AT names the moment does the process that
// reaches it write its process id to the file SORVANI_PAUSE_MARK names,
// then sleep until it is killed; in every other run a moment costs one
// look at a value read once.

#include <string_view>

namespace sorvani::process {

void pause_point(std::string_view moment);

}  // namespace sorvani::process
