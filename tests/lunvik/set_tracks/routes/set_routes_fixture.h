#pragma once
// A running studio with the live set's routes over real sockets, and the
// sets its tests start from: none open, or "demo" at 48 kHz holding the
// track "silence" (Silence.wav in the home, 4 s of sox-made silence, read
// as the add route reads it, 120 BPM from 0 s, intro at bar 1) with a
// program that plays it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_tracks/track_edit.h"
#include "lunvik/set_tracks/track_file.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"

namespace sorvani::set_tracks::testing {

class SetRoutesStudio {
 public:
  // Over a home of its own, or over `home` kept from a studio before it
  // (the same studio restarted).
  explicit SetRoutesStudio(std::filesystem::path home = {}) : studio(options_over(std::move(home))) {}

  sorvani::testing::TestStudio studio;

  live::SetStore& store() { return studio.state().subsystems.get<live::SetStore>(); }
  live::SetBusy& busy() { return studio.state().subsystems.get<live::SetBusy>(); }
  std::string home() const { return studio.home().string(); }

  std::string silence_wav() {
    const std::string path = home() + "/Silence.wav";
    if (!std::filesystem::exists(path)) {
      EXPECT_TRUE(sorvani::testing::sox(
          {"-n", "-r", "48000", "-c", "2", "-b", "16", path, "trim", "0", "4"}));
    }
    return path;
  }

  static sorvani::testing::TestStudioOptions options_over(std::filesystem::path home) {
    sorvani::testing::TestStudioOptions options;
    options.home = std::move(home);
    return options;
  }

  void open_demo() {
    ASSERT_TRUE(store().create_blocking("demo"));
    ASSERT_TRUE(store().change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }));
  }

  void open_demo_with_silence() {
    open_demo();
    auto read = read_track_file(silence_wav(), {}, store().sets_folder() / "demo");
    ASSERT_TRUE(read);
    ASSERT_TRUE(store().add_track_blocking(read->track, read->audio));
    EditTrack edit;
    edit.tempo = 120;
    edit.first_beat = 0;
    edit.markers = std::vector<Marker>{{"intro", "intro", "", 1, 0}};
    ASSERT_TRUE(store().change_blocking(
        [&](SetFile& set) { return edit_track(set, read->track.id, edit); }));
    ASSERT_TRUE(store().write_mix_blocking(
        "tempo 120\ndeck a = \"Silence.wav\"\nat bar 1 { a: start at a.intro }\n"));
  }
};

}  // namespace sorvani::set_tracks::testing
