#pragma once
// Small sessions and a temporary folder for the project tests.

#include <filesystem>
#include <string>

#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::project::testing {

using sorvani::testing::TempFolder;
using sorvani::testing::read_text;

inline Track make_track(std::string id, std::uint64_t frames = 48000) {
  Track track;
  track.id = id;
  track.name = id;
  track.file = "/stems/" + id + ".wav";
  track.role = "other";
  track.colour = "#336699";
  track.frames = frames;
  track.channels = 2;
  track.bus = "music";
  return track;
}

// A valid session: two tracks on one bus, nothing else.
inline Session make_session(std::string name = "demo") {
  Session session;
  session.name = std::move(name);
  session.sample_rate = 48000;
  session.tempo = 120.0;
  session.tracks = {make_track("kick"), make_track("bass")};
  Bus bus;
  bus.id = "music";
  bus.name = "Music";
  bus.colour = "#aa5500";
  session.buses = {bus};
  return session;
}

inline std::string read_whole(const std::filesystem::path& file) { return read_text(file); }

inline void write_whole(const std::filesystem::path& file, const std::string& text) {
  sorvani::testing::write_text(file, text);
}

// session.json of a project no studio holds, written by its store.
inline Status save_session(const std::filesystem::path& dir, const Session& session) {
  if (auto failed = session_file_store().save(session_file(dir), session)) {
    return Error(failed->message);
  }
  return ok_status();
}

}  // namespace sorvani::project::testing
