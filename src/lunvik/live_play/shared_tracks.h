#pragma once
// The set's tracks as the master shares them with its guests: the list a
// tracks act carries, and which list was shared last.

#include <optional>
#include <string>
#include <vector>

#include "records/live_set.h"

namespace sorvani::live_play {

// One shared track per set track, in order; `bytes` is the file's size as
// the file system reports it now (0 when it cannot be read). Reads the
// disk: call it where blocking is allowed.
std::vector<SharedTrack> shared_tracks_of_set(const std::vector<SetTrack>& tracks);

// The tracks of the newest tracks act; empty when the record has none.
std::vector<SharedTrack> latest_shared_tracks(const std::vector<Entry>& entries);

// The shared track of that list with exactly this hash; none when the list
// does not hold it.
std::optional<SharedTrack> shared_track_by_hash(const std::vector<Entry>& entries,
                                                const std::string& hash);

// Whether `next` differs from what the guests hold (`shared`).
bool shared_tracks_changed(const std::vector<SharedTrack>& shared, const std::vector<SharedTrack>& next);

}  // namespace sorvani::live_play
