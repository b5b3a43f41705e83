/*
 * Holds the session's JSON forms, the lookups of the files it names, the owning wrapper that keeps
 * a session on the heap, and the list of its strips. The session codec is instantiated here, and
 * the read and write functions below go through it.
 */
#include "records/session.h"

#include <memory>
#include <utility>

#include "base/json/compiled_codec.h"
#include "records/owned_session.h"
#include "records/session_files.h"
#include "records/session_strips.h"

// Both arguments must match the base that Codec<Session> names in the header; otherwise this would
// instantiate a different type from the one callers use.
template struct sorvani::json::detail::CompiledCodec<sorvani::Session,
                                                     sorvani::records::FiniteFloats<sorvani::Session>>;

namespace sorvani {

std::string write_json_pretty(const Session& session) {
  return json::write_json_pretty(session);
}

std::string write_json_compact(const Session& session) {
  return json::write_json_compact(session);
}

std::string write_json_reply(const Session& session) {
  return json::write_json_reply(session);
}

json::Value to_json_value(const Session& session) { return json::to_json_value(session); }

template <>
json::ReadResult<Session> read_json_text(std::string_view text) {
  return json::read_json_text<Session>(text);
}

template <>
json::ReadResult<Session> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<Session>(bytes);
}

// Searches in track order, so the first of two tracks with the same id wins. The name is returned
// as a copy.
std::optional<std::string> track_file(const Session& session, std::string_view id) {
  for (const Track& track : session.tracks) {
    if (track.id == id) return track.file;
  }
  return std::nullopt;
}

std::optional<std::string> reference_file(const Session& session) {
  if (!session.reference) return std::nullopt;
  return session.reference->file;
}

// A move moves the session's members, not the pointer, so the project moved
// from still holds a session, as one holding it by value would.
OwnedSession::OwnedSession() : session_(std::make_unique<Session>()) {}
OwnedSession::OwnedSession(Session session)
    : session_(std::make_unique<Session>(std::move(session))) {}
// Copies the whole session, so later changes to one owner do not show in the other.
OwnedSession::OwnedSession(const OwnedSession& other)
    : session_(std::make_unique<Session>(*other.session_)) {}
// Allocates a new session to move into, so unlike a plain pointer move it can throw.
OwnedSession::OwnedSession(OwnedSession&& other)
    : session_(std::make_unique<Session>(std::move(*other.session_))) {}
// Assigns into the session already held, so its address stays the same across assignments.
OwnedSession& OwnedSession::operator=(const OwnedSession& other) {
  *session_ = *other.session_;
  return *this;
}
OwnedSession& OwnedSession::operator=(OwnedSession&& other) {
  *session_ = std::move(*other.session_);
  return *this;
}
// Deleting through unique_ptr needs the complete Session type, which session.h supplies here.
OwnedSession::~OwnedSession() = default;

// The master comes first, then buses, then tracks: two buses and three tracks give six entries,
// with the tracks from index 3. Entries point into the session, so they must not outlive it or a
// change that reallocates its buses or tracks.
std::vector<NamedStrip> session_strips(const Session& session) {
  std::vector<NamedStrip> strips;
  strips.reserve(1 + session.buses.size() + session.tracks.size());
  strips.push_back({"the master", &session.master});
  for (const Bus& bus : session.buses) strips.push_back({"bus " + bus.id, &bus.strip});
  for (const Track& track : session.tracks) strips.push_back({"track " + track.id, &track.strip});
  return strips;
}

}  // namespace sorvani
