#pragma once
// A real open set for the set tracks' tests: a store over a temporary home
// with the set "demo" at 48 kHz, tracks read from files sox or ffmpeg made
// through the studio's own reading (hash, decoder, analysis), each then
// given 120 BPM from 0 s and one marker "intro" at bar 1 by a hand edit, so
// that a program can start it at a known place: a bar is 2 s, 96000 frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lunvik/live/set_store.h"
#include "lunvik/set_tracks/track_edit.h"
#include "lunvik/set_tracks/track_file.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::set_tracks::testing {

class SetTracksFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.create_blocking("demo"));
    ASSERT_TRUE(store_.change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }));
  }

  // A 20 s stereo 440 Hz tone at -20 dB as a WAV at 48 kHz.
  std::string tone_wav(const std::string& name) {
    const std::string path = (home_ / name).string();
    EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                                       "20", "sine", "440", "gain", "-20"}));
    return path;
  }

  // Reads the file into the set as the route does; gives the track's id.
  std::string add_file(const std::string& path) {
    std::vector<std::string> ids;
    live::Path folder;
    {
      const auto guard = store_.read_blocking();
      for (const SetTrack& t : (*guard)->set.tracks) ids.push_back(t.id);
      folder = (*guard)->folder;
    }
    auto read = read_track_file(path, ids, folder);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    if (!read) return "";
    const std::string id = read->track.id;
    EXPECT_TRUE(store_.add_track_blocking(read->track, read->audio));
    EditTrack edit;
    edit.tempo = 120;
    edit.first_beat = 0;
    edit.markers = std::vector<Marker>{{"intro", "intro", "", 1, 0}};
    EXPECT_TRUE(store_.change_blocking([&](SetFile& set) { return edit_track(set, id, edit); }));
    return id;
  }

  // A program that starts deck a, playing the file, at its intro on bar 1.
  void play(const std::string& file_name) {
    ASSERT_TRUE(store_.write_mix_blocking("tempo 120\ndeck a = \"" + file_name +
                                          "\"\nat bar 1 { a: start at a.intro }\n"));
  }

  sorvani::testing::TempFolder home_;
  live::SetStore store_{home_ / "sets"};
};

}  // namespace sorvani::set_tracks::testing
