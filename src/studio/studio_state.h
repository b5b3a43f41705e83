#pragma once
// What the studio-wide routes keep: the hold on the project the studio has
// open (studio/home/project_hold.h), so a subcommand started with any home
// sees that this studio holds it. Changed only under its mutex.

#include <filesystem>
#include <mutex>

#include "studio/home/project_hold.h"
#include "studio/studio_fwd.h"

namespace sorvani::studio {

struct StudioState {
  std::mutex mutex;
  std::filesystem::path held_dir;
  home::ProjectHold hold;
};

}  // namespace sorvani::studio
