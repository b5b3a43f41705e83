#pragma once
// Audio for the studio tests that need some, of no sound in particular:
// pink noise made by sox (48 kHz, stereo, 16 bits), and a session of one
// track of it ("keys" on the bus "music").

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "records/session.h"
#include "support/programs.h"

namespace sorvani::server::testing {

inline std::filesystem::path noise_file(const std::filesystem::path& file, const char* seconds) {
  EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", file.string(), "synth",
                                     seconds, "pinknoise", "vol", "0.3"}));
  return file;
}

// The track's file is made in `files` as keys.wav, `seconds` long.
inline Session noise_session(const std::filesystem::path& files, std::string name, int seconds) {
  Session session;
  session.name = std::move(name);
  session.sample_rate = 48000;
  session.tempo = 120.0;
  Track track;
  track.id = "keys";
  track.name = "Keys";
  track.file = noise_file(files / "keys.wav", std::to_string(seconds).c_str()).string();
  track.frames = static_cast<std::uint64_t>(seconds) * 48000;
  track.channels = 2;
  track.bus = "music";
  session.tracks.push_back(track);
  session.buses.push_back(Bus{"music", "Music", "#336699", Strip{}});
  return session;
}

}  // namespace sorvani::server::testing
