#pragma once
// The open set's tracks in the studio: adding a file as a track, editing a
// track's tempo, first beat and markers, removing a track, chunks of the
// set as WAV and a track's peaks. The chunk cache lives in the studio state
// (set_tracks::SetTracksState, made by the module list).

#include <memory>

#include "base/http/router.h"
#include "server/state/app_state.h"

namespace sorvani::set_tracks {

void add_set_tracks_routes(http::Router& router, std::shared_ptr<server::AppState> state);

}  // namespace sorvani::set_tracks
