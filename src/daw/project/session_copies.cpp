#include "daw/project/session_copies.h"

#include <algorithm>

#include "records/session.h"

namespace sorvani::project {
namespace {

// The strip a target names in `session`; none for a track or bus it lacks.
Strip* target_strip(Session& session, std::string_view target) {
  constexpr std::string_view kTrack = "track:";
  constexpr std::string_view kBus = "bus:";
  if (target.starts_with(kTrack)) {
    const std::string_view id = target.substr(kTrack.size());
    auto track = std::find_if(session.tracks.begin(), session.tracks.end(),
                              [&](const Track& t) { return t.id == id; });
    return track == session.tracks.end() ? nullptr : &track->strip;
  }
  if (target.starts_with(kBus)) {
    const std::string_view id = target.substr(kBus.size());
    auto bus = std::find_if(session.buses.begin(), session.buses.end(),
                            [&](const Bus& b) { return b.id == id; });
    return bus == session.buses.end() ? nullptr : &bus->strip;
  }
  return &session.master;
}

}  // namespace

// Every member of a session is held by value, so its copy is a deep one.
Session clone_session(const Session& session) { return session; }

Session session_for_target(const Session& session, std::string_view target,
                           std::span<const Insert> inserts) {
  Session copy = clone_session(session);
  if (Strip* strip = target_strip(copy, target)) {
    strip->inserts.insert(strip->inserts.end(), inserts.begin(), inserts.end());
  }
  return copy;
}

}  // namespace sorvani::project
