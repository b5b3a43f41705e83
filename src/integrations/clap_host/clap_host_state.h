#pragma once
// The plug-in host's kernel state, made by the module list: the folders
// scanned for bundles, in the order they are searched (the standard
// folders, then `--clap-dir` under `serve`; none when the start-up gave
// none), the plug-in host program every scan and render runs in, and the
// time a run of it may take; and the bundles that hung or crashed a scan,
// so that one bundle does not cost every later scan the time limit.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "integrations/clap_host/clap_host_fwd.h"
#include "integrations/clap_host/plugins.h"

namespace sorvani::clap_host {

// How long one run of the plug-in host program may take (a scan, or a
// render with its stages), unless SORVANI_CLAP_TIME_LIMIT names another
// number of seconds at start-up.
inline constexpr std::chrono::seconds kPluginTimeLimit{300};
inline constexpr const char* kTimeLimitVariable = "SORVANI_CLAP_TIME_LIMIT";
inline constexpr const char* kHostProgramName = "sorvani-clap-host";

// The bundles that hung or crashed a scan, each with its file's stamp then
// and what happened, for the life of the studio. A scan passes such a
// bundle over at once while its file keeps that stamp; a bundle that loads
// again, or fails otherwise, is forgotten. Shared by concurrent scans.
class ScanFailures {
 public:
  struct Failure {
    StampedBundle bundle;
    std::string what;
  };

  // Replaces what was remembered of the same path.
  void remember(StampedBundle bundle, std::string what);
  void forget(const std::filesystem::path& bundle);
  std::vector<Failure> remembered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Failure> failures_;
};

// The share of the time limit a scan may spend in one bundle before its
// caller leaves and the bundle is remembered all the same: a plug-in's
// loading takes milliseconds, and one that held a caller a tenth of the
// limit before it gave up would hold every caller after it as long (the
// child is ended with its caller, so it never reaches the limit itself).
inline constexpr int kLeftScanShare = 10;

struct ClapHostState {
  std::vector<std::filesystem::path> folders;
  // Empty: sorvani-clap-host beside the running program.
  std::filesystem::path host_program = {};
  std::chrono::seconds time_limit = kPluginTimeLimit;
  std::shared_ptr<ScanFailures> failures = std::make_shared<ScanFailures>();
  // How long a scan must have been in one bundle, when its caller leaves,
  // for the bundle to be remembered as one that held it.
  std::chrono::milliseconds held_when_left = time_limit / kLeftScanShare;
};

// The state of a studio or `serve` started now: the time limit from
// SORVANI_CLAP_TIME_LIMIT (whole seconds from 1 up; anything else keeps
// the default, with a log line).
ClapHostState clap_host_state(std::vector<std::filesystem::path> folders);

}  // namespace sorvani::clap_host
