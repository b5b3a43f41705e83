#pragma once
// The two pieces of session timing every reader of a session shares: a
// track's clips in time order and the session's length. Here rather than
// beside the session's file, so code that only reads a session (plans,
// tags, the assistant's context) needs nothing of the project's files.

#include <cstdint>
#include <vector>

#include "records/clip.h"
#include "records/session_fwd.h"

namespace sorvani {

// The track's clips sorted by start (stable); a track without clips plays
// its whole file once from its offset.
std::vector<Clip> track_clips_sorted(const Track& track);

// The frame where the session's audio ends, plus the tail (a negative tail
// counts as none); a session without tracks is its tail alone. Saturates
// instead of wrapping.
std::uint64_t session_length_frames(const Session& session);

// That length in seconds at the session's rate; 0 for a session without
// a sample rate.
double session_length_seconds(const Session& session);

}  // namespace sorvani
