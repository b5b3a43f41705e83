#pragma once
// The set tracks' state by name, for code that only passes it on.

namespace sorvani::set_tracks {
struct SetTracksState;
}  // namespace sorvani::set_tracks
