/*
 * Turns HOME and CLAP_PATH into an ordered list of folders; reading the process environment is
 * kept apart from building the list, so the list can be built from given values.
 */
#include "app/startup/services/clap_folders.h"

#include <cstdlib>
#include <string_view>

namespace sorvani::app::services {

ClapEnvironment clap_environment_from_process() {
  ClapEnvironment env;
  if (const char* value = std::getenv("CLAP_PATH")) env.clap_path = value;
  if (const char* value = std::getenv("HOME")) env.home = value;
  return env;
}

std::vector<std::filesystem::path> clap_search_folders(const ClapEnvironment& env) {
  std::vector<std::filesystem::path> folders;
  if (env.home && !env.home->empty()) folders.push_back(std::filesystem::path(*env.home) / ".clap");
  folders.emplace_back("/usr/lib/clap");
  if (env.clap_path) {
    std::string_view rest = *env.clap_path;
    while (true) {
      // "/a::/b" gives "/a", an empty entry that is skipped, then "/b". The last entry has no
      // colon, and the loop must end before remove_prefix, since npos + 1 wraps to 0 and would
      // repeat that entry forever.
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) folders.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return folders;
}

std::vector<std::filesystem::path> clap_search_folders() {
  return clap_search_folders(clap_environment_from_process());
}

}  // namespace sorvani::app::services
