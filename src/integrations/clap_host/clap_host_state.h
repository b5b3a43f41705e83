#pragma once
// The plug-in host's kernel state, made by the module list: the folders
// scanned for bundles, in the order they are searched (the standard
// folders, then `--clap-dir` under `serve`; none when the start-up gave
// none).

#include <filesystem>
#include <vector>

#include "integrations/clap_host/clap_host_fwd.h"

namespace sorvani::clap_host {

struct ClapHostState {
  std::vector<std::filesystem::path> folders;
};

}  // namespace sorvani::clap_host
