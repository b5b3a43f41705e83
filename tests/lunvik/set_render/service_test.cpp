// The set render's use case over a real open set: a set folder made by the store,
// a sox-made track decoded through the set's cache, bounces on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/http/message.h"
#include "base/json/value.h"
#include "daw/audio/decode.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_render/service.h"
#include "set_render_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::set_render {
namespace {

class SetRenderTask : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wav = (home_ / "Tone.wav").string();
    ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                       "20", "sine", "440", "gain", "-20"}));
    ASSERT_TRUE(store_.create_blocking("demo"));
    ASSERT_TRUE(store_.change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }));
    SetTrack track = testing::analysed_track("t1", "Tone.wav", 20);
    track.file = wav;
    auto decoded = audio::decode_audio_file(wav);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(store_.add_track_blocking(
        track, audio::CachedAudio::in_memory(std::move(decoded->samples), decoded->sample_rate)));
    set_mix("tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.intro }\n");
  }

  void set_mix(const std::string& text) { ASSERT_TRUE(store_.write_mix_blocking(text)); }
  std::filesystem::path bounces() const { return store_.sets_folder() / "demo" / "bounces"; }

  sorvani::testing::TempFolder home_;
  live::SetStore store_{home_ / "sets"};
};

TEST_F(SetRenderTask, NumbersItsBouncesAndWritesTheSummaryBeside) {
  auto first = run_set_render(store_, 1.0, 3.0);
  ASSERT_TRUE(first) << first.error().message;
  auto second = run_set_render(store_, std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*first)["file"].as_string(), "r0001.wav");
  EXPECT_EQ((*second)["file"].as_string(), "r0002.wav");
  EXPECT_EQ((*second)["from_bar"].as_number(), 1.0);
  EXPECT_EQ((*second)["seconds"].as_number(), 24.0);  // 20 s of track, then 4 s
  EXPECT_EQ(json::write_value_pretty(*first),
            sorvani::testing::read_text(bounces() / "r0001.json"));
  const auto run = sorvani::testing::run_program_output({"soxi", "-s", (bounces() / "r0002.wav").string()});
  EXPECT_EQ(run.out, "1152000\n");
}

TEST_F(SetRenderTask, ASetThatDoesNotCheckLeavesNoWav) {
  set_mix("tempo 120\ndeck a = \"Tone.wav\"\nat bar 1 { a: start at a.nowhere }\n");
  auto refused = run_set_render(store_, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::refused);
  EXPECT_TRUE(std::filesystem::is_empty(bounces()));
}

TEST_F(SetRenderTask, AFailureToCreateTheWavReleasesTheSet) {
  std::filesystem::remove_all(bounces());
  sorvani::testing::write_text(bounces(), "not a folder");
  auto failed = run_set_render(store_, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  // The file holds the folder's name: the producer's to move away.
  EXPECT_EQ(failed.error().kind, ErrorKind::conflict);
  // The change waits for the render's read lock: it returns only if the
  // task let go of it.
  EXPECT_TRUE(store_.change_blocking([](SetFile&) { return Status{}; }));
}

// A case runs the task over a set store: "--- set" is "none" for a store
// with no set open, else the open set's set.mix (its one track Silence.wav
// is t1 of the render cases, its audio already in the set's cache). The
// outcome is the summary (timing zeroed) or the failure with its status.
SORVANI_TEXT_CASES(SetRenderTaskCases, "tests/lunvik/set_render/cases/task",
                   [](const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder home;
  live::SetStore store{home / "sets"};
  const std::string& mix = c.text("set");
  if (mix != "none\n") {
    EXPECT_TRUE(store.create_blocking("demo"));
    EXPECT_TRUE(store.change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }));
    EXPECT_TRUE(store.add_track_blocking(
        testing::analysed_track("t1", "Silence.wav", 20),
        audio::CachedAudio::in_memory(std::vector<float>(20 * 48000 * 2, 0.0f), 48000)));
    EXPECT_TRUE(store.write_mix_blocking(mix));
  }
  auto done = run_set_render(store, std::nullopt, std::nullopt);
  std::string outcome;
  if (done) {
    (*done)["render_seconds"] = 0.0;
    outcome = json::write_value_pretty(*done) + "\n";
  } else {
    outcome = "error " + std::to_string(http::status_of(done.error().kind)) + ": " +
              done.error().message + "\n";
  }
  return sorvani::testing::Outputs{{"outcome", outcome}};
});

}  // namespace
}  // namespace sorvani::set_render
