#pragma once
// The plug-in host's kernel state, made by the module list: the folders
// scanned for bundles, in the order they are searched (the standard
// folders, then `--clap-dir` under `serve`; none when the start-up gave
// none), the plug-in host program every scan and render runs in, and the
// time a run of it may take.

#include <chrono>
#include <filesystem>
#include <vector>

#include "integrations/clap_host/clap_host_fwd.h"

namespace sorvani::clap_host {

// How long one run of the plug-in host program may take (a scan, or a
// render with its stages), unless SORVANI_CLAP_TIME_LIMIT names another
// number of seconds at start-up.
inline constexpr std::chrono::seconds kPluginTimeLimit{300};
inline constexpr const char* kTimeLimitVariable = "SORVANI_CLAP_TIME_LIMIT";
inline constexpr const char* kHostProgramName = "sorvani-clap-host";

struct ClapHostState {
  std::vector<std::filesystem::path> folders;
  // Empty: sorvani-clap-host beside the running program.
  std::filesystem::path host_program = {};
  std::chrono::seconds time_limit = kPluginTimeLimit;
};

// The state of a studio or `serve` started now: the time limit from
// SORVANI_CLAP_TIME_LIMIT (whole seconds from 1 up; anything else keeps
// the default, with a log line).
ClapHostState clap_host_state(std::vector<std::filesystem::path> folders);

}  // namespace sorvani::clap_host
