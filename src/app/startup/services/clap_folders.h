#pragma once
// The standard CLAP plug-in folders of this platform. The plug-in host that
// scans them is not part of this build; the folders are handed to the kernel
// state, where the host will find them.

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

// The CLAP_PATH entries in order (empty entries skipped), then ~/.clap,
// then /usr/lib/clap. Nothing is scanned. Never fails.
std::vector<std::filesystem::path> clap_search_folders(const ClapEnvironment& env);
std::vector<std::filesystem::path> clap_search_folders();

}  // namespace sorvani::app::services
