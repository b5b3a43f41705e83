#pragma once
// Reading an audio file into a set track: its fingerprint, its decoded
// audio (into the set's track cache) and its analysis, with the name and
// id it gets. Runs where blocking
// is allowed (the route runs it on the blocking pool) and touches no shared
// state: the open set is changed afterwards, through its store.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "lunvik/live/set_folder.h"
#include "records/live_set.h"

namespace sorvani::set_tracks {

// The longest track a set takes. A set plays records and long edits, not
// whole concerts: an hour of stereo floats is 1.4 GB of cache file at
// 48 kHz. A file that states a longer length is refused before it is
// decoded; one that understates it is stopped as soon as its decoded audio
// passes the mark.
inline constexpr double kLongestTrackSeconds = 3600;

// The track's name: the file name without its last extension (a name whose
// only dot leads stays whole); "track" when the path has no file name.
std::string track_name_of(std::string_view path);

// The slug of `name`, made unique among `taken`: kick, then kick-2, kick-3.
std::string unique_track_id(std::string_view name, std::span<const std::string> taken);

struct ReadTrack {
  SetTrack track;
  live::SharedAudio audio;  // mapped from its cache file
};

// The whole reading of one file, in one pass over its bytes: decoded into
// the track cache of the set at `set_folder` (live::track_cache_file, named
// once the hash is known), hashed (SHA-256, 64 lowercase hex digits) over
// the very bytes the decoder read from the one opening of the file, so the
// hash that names the track and that peers check describes what was
// decoded; then analysed, named, its id unique among `taken_ids` (the ids
// the set had when the reading began). `path` is used as given (the route
// trims it). Refused with "<path>: <system text>" when it cannot be opened,
// "<path>: the track is longer than an hour; a set takes tracks of an hour
// at most" past kLongestTrackSeconds, else the decoder's message.
Result<ReadTrack> read_track_file(const std::string& path, std::span<const std::string> taken_ids,
                                  const std::filesystem::path& set_folder);

}  // namespace sorvani::set_tracks
