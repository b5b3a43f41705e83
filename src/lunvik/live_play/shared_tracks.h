#pragma once
// Which list of tracks the master shared with its guests last: the one its
// newest tracks act carries.

#include <optional>
#include <string>
#include <vector>

#include "records/live_set.h"

namespace sorvani::live_play {

// The tracks of the newest tracks act; empty when the record has none.
std::vector<SharedTrack> latest_shared_tracks(const std::vector<Entry>& entries);

// The shared track of that list with exactly this hash; none when the list
// does not hold it.
std::optional<SharedTrack> shared_track_by_hash(const std::vector<Entry>& entries,
                                                const std::string& hash);

// Whether `next` differs from what the guests hold (`shared`).
bool shared_tracks_changed(const std::vector<SharedTrack>& shared, const std::vector<SharedTrack>& next);

}  // namespace sorvani::live_play
