#pragma once
// The set's tracks' use cases, each sequence written once: the routes call
// them and answer with what they give.
//
// A track is added as guard -> read -> add: the live session's role and the
// file looked at first, the busy flag taken (one track read or set render
// at a time) while the file is read into the set's cache on the blocking
// pool, then the set's store takes the track, into the set it was read for
// only.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"

namespace sorvani::live {
class LiveSessions;
class SetBusy;
class SetStore;
}  // namespace sorvani::live

namespace sorvani::set_tracks {

// What a track's addition uses of the studio, and how it tells that it
// reads (a line for the browsers, once the read is under way).
struct TrackPlace {
  live::SetStore& sets;
  live::LiveSessions& sessions;
  live::SetBusy& busy;
  std::function<void(const std::string& message)> tell;
};

// Reads the file at `path` (blanks around it trimmed) into the open set as
// a new track. Refused: a guest's set ("this set follows its master; only
// the master adds tracks", conflict), no regular file there ("there is no
// file <path>", not found), no set open (conflict), the set busy, and a file
// the reading refuses (refused; a reading that threw is internal); then the
// store's own refusals.
boost::asio::awaitable<Status> add_track_file(TrackPlace place, std::string path);

}  // namespace sorvani::set_tracks
