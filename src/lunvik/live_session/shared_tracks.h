#pragma once
// A set's tracks as a master shares them with its guests: the list a
// tracks act carries.

#include <vector>

#include "records/live_set.h"

namespace sorvani::live_session {

// One SharedTrack per track of the set, in the set's order: the track's
// fields, the last component of its file's path, and the file's size now
// (0 when it cannot be read). Reads file sizes.
std::vector<SharedTrack> shared_tracks_of_set(const SetFile& set);

}  // namespace sorvani::live_session
