#pragma once
// The standard CLAP plug-in folders of this platform, handed to the kernel
// state, where the plug-in host scans them. The first bundle offering an id
// is the one a render uses, so the order is the studio's: the user's own
// folder, the system's, then the CLAP_PATH entries.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorvani::app::services {

struct ClapEnvironment {
  std::optional<std::string> clap_path;  // CLAP_PATH, ":"-separated
  std::optional<std::string> home;       // HOME
};

ClapEnvironment clap_environment_from_process();

// ~/.clap, /usr/lib/clap, then the CLAP_PATH entries in order (empty
// entries skipped). Nothing is scanned. Never fails.
std::vector<std::filesystem::path> clap_search_folders(const ClapEnvironment& env);
std::vector<std::filesystem::path> clap_search_folders();

}  // namespace sorvani::app::services
