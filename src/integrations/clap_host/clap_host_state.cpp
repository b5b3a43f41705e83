/*
 * Builds the host state with a time limit taken from the environment, and keeps the failed bundles
 * under a mutex, one entry per path.
 */
#include "integrations/clap_host/clap_host_state.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>
#include <utility>

#include "base/log/log.h"

namespace sorvani::clap_host {
namespace {

std::chrono::seconds time_limit_from_environment() {
  const char* value = std::getenv(kTimeLimitVariable);
  if (!value) return kPluginTimeLimit;
  const std::string_view text(value);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must parse: "45" gives 45 s, while "45s", "0" or an overflowing number falls
  // through to the default.
  if (error == std::errc() && end == text.data() + text.size() && seconds >= 1) return std::chrono::seconds(seconds);
  log::get("sorvani_daemon::integrations::clap_host")
      ->warn("clap_host: {} is not a number of seconds: {}; plug-ins have {} s", kTimeLimitVariable, text,
             kPluginTimeLimit.count());
  return kPluginTimeLimit;
}

}  // namespace

void ScanFailures::remember(StampedBundle bundle, std::string what) {
  std::lock_guard lock(mutex_);
  // Must come before the push, which moves `bundle` away while this still compares its path.
  std::erase_if(failures_, [&](const Failure& known) { return known.bundle.path == bundle.path; });
  failures_.push_back(Failure{std::move(bundle), std::move(what)});
}

void ScanFailures::forget(const std::filesystem::path& bundle) {
  std::lock_guard lock(mutex_);
  std::erase_if(failures_, [&](const Failure& known) { return known.bundle.path == bundle; });
}

std::vector<ScanFailures::Failure> ScanFailures::remembered() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can walk it without the lock.
  return failures_;
}

ClapHostState clap_host_state(std::vector<std::filesystem::path> folders) {
  // The remaining members use their defaults; `held_when_left` follows this limit, so 300 s gives
  // 30 s.
  return ClapHostState{std::move(folders), {}, time_limit_from_environment()};
}

}  // namespace sorvani::clap_host
