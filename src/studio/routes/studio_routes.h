#pragma once
// The studio-wide routes: what the running studio is, its projects, and
// ending it. The router's token check has passed before these run.
//   GET  /api/app/info      {"home", "project", "projects", "providers",
//                           "rendering", "version"}
//   GET  /api/app/projects  the project names as a JSON array
//   POST /api/app/quit      409 while a render runs, or while the live set
//                           reads a track or renders; otherwise {"ok":true}
//                           and the quit job ends the studio a moment later

#include <memory>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "server/state/app_state.h"

namespace sorvani::studio {

inline constexpr std::string_view kStudioVersion = "0.2.0";
inline constexpr std::string_view kQuitWhileRendering =
    "a render is running; quit when it has finished";
inline constexpr std::string_view kQuitWhileSetBusy =
    "the set is reading a track or rendering; quit when it has finished";

void add_studio_routes(http::Router& router, std::shared_ptr<server::AppState> state);

// When a project opens: the studio holds it (and lets go of the one it held
// before), so a subcommand that would write it refuses whatever home it
// was started with.
void on_project_open(const std::shared_ptr<server::AppState>& state, const project::Project& opened);

}  // namespace sorvani::studio
