#pragma once
// Reading an audio file into a set track: its fingerprint, its decoded
// audio and its analysis, with the name and id it gets. Runs where blocking
// is allowed (the route runs it on the blocking pool) and touches no shared
// state: the open set is changed afterwards, through its store.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "lunvik/live/set_folder.h"
#include "records/live_set.h"

namespace sorvani::set_tracks {

// The longest track a set takes. A set plays records and long edits, not
// whole concerts, and a track's decoded audio stays in memory for as long
// as the set is open: an hour of stereo floats is 1.4 GB at 48 kHz. A file
// that states a longer length is refused before it is decoded; one that
// understates it is stopped as soon as its decoded audio passes the mark.
inline constexpr double kLongestTrackSeconds = 3600;

// SHA-256 of the file's bytes as 64 lowercase hex digits, read piece by
// piece (the file is never held whole). Fails with "<path>: <system text>".
Result<std::string> file_sha256(const std::string& path);

// The track's name: the file name without its last extension (a name whose
// only dot leads stays whole); "track" when the path has no file name.
std::string track_name_of(std::string_view path);

// The slug of `name`, made unique among `taken`: kick, then kick-2, kick-3.
std::string unique_track_id(std::string_view name, std::span<const std::string> taken);

// The decoded audio of a file meant for a set: refused with "<path>: the
// track is longer than an hour; a set takes tracks of an hour at most"
// when it is longer than kLongestTrackSeconds, else the decoder's message.
Result<live::SharedAudio> decode_set_track_audio(const std::string& path);

struct ReadTrack {
  SetTrack track;
  live::SharedAudio audio;
};

// The whole reading of one file: hashed, decoded, analysed, named, its id
// unique among `taken_ids` (the ids the set had when the reading began).
// `path` is used as given (the route trims it).
Result<ReadTrack> read_track_file(const std::string& path, std::span<const std::string> taken_ids);

}  // namespace sorvani::set_tracks
