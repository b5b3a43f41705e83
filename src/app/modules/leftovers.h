#pragma once
// What a killed studio left behind, removed when the studio starts and when
// a project opens: only files of the studio's own naming that no live
// writer holds (a temporary file of a gone process, an upload's claim no
// upload holds, a render's unfinished bounce, a print no history line
// names). Each sweep writes one log line naming what it removed. A
// project or set whose stored document does not read is named in the log,
// with why, and kept as it is.

#include <filesystem>
#include <memory>

#include "server/state/app_state.h"

namespace sorvani::project {
struct Project;
}  // namespace sorvani::project

namespace sorvani::modules {

// At start-up, before anything writes: the home's own temporaries, every
// set's leftovers (a guest's unfinished downloads included: none runs
// yet), and the projects and sets whose stored document does not read.
void sweep_home_leftovers(const std::filesystem::path& home);

// What a project holds of them, when it opens (a project-open hook): the
// bounces while no render runs, the pad's prints while no print runs.
void sweep_project_leftovers(const std::shared_ptr<server::AppState>& state, const project::Project& opened);

}  // namespace sorvani::modules
