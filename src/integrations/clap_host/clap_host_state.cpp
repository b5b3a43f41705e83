#include "integrations/clap_host/clap_host_state.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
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
  if (error == std::errc() && end == text.data() + text.size() && seconds >= 1) return std::chrono::seconds(seconds);
  log::get("sorvani_daemon::integrations::clap_host")
      ->warn("clap_host: {} is not a number of seconds: {}; plug-ins have {} s", kTimeLimitVariable, text,
             kPluginTimeLimit.count());
  return kPluginTimeLimit;
}

}  // namespace

ClapHostState clap_host_state(std::vector<std::filesystem::path> folders) {
  return ClapHostState{std::move(folders), {}, time_limit_from_environment()};
}

}  // namespace sorvani::clap_host
