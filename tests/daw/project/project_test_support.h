#pragma once
// Small sessions and a temporary folder for the project tests.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "records/session.h"

namespace sorvani::project::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("sorvani-project-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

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

inline std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_whole(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace sorvani::project::testing
