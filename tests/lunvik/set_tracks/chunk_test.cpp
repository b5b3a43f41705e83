// Chunks of a real open set: WAV bytes that outside readers take, their
// samples, the cache, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/http/message.h"
#include "lunvik/set_tracks/chunk.h"
#include "set_tracks_fixture.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/text_cases.h"

namespace sorvani::set_tracks {
namespace {

using testing::SetTracksFixture;

// The largest absolute 16-bit sample of a chunk's data.
int chunk_test_loudest(const std::string& wav) {
  int loudest = 0;
  for (std::size_t i = kChunkHeaderBytes; i + 1 < wav.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                                  (static_cast<unsigned char>(wav[i + 1]) << 8));
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

class SetChunk : public SetTracksFixture {
 protected:
  std::shared_ptr<const std::string> chunk(double from, double to) {
    auto made = render_chunk(store_, cache_, from, to);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? *made : std::make_shared<const std::string>();
  }
  ChunkCache cache_;
};

TEST_F(SetChunk, ReadsInPythonsWaveAndInSoxiAsTwoChannelsOf16BitsAtTheSetsRate) {
  add_file(tone_wav("Tone.wav"));
  play("Tone.wav");
  const auto wav = chunk(1, 5);  // four bars of 2 s
  const auto file = home_ / "chunk.wav";
  sorvani::testing::write_text(file, *wav);

  const auto wave = sorvani::testing::run_program_output(
      {"/usr/bin/python3", "-c",
       "import sys, wave\n"
       "w = wave.open(sys.argv[1])\n"
       "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n",
       file.string()});
  EXPECT_EQ(wave.out, "2 2 48000 384000\n") << wave.err;
  const auto soxi = sorvani::testing::run_program_output(
      {"soxi", "-c", file.string()});
  EXPECT_EQ(soxi.out, "2\n");
  EXPECT_EQ(sorvani::testing::run_program_output({"soxi", "-b", file.string()}).out, "16\n");
  EXPECT_EQ(sorvani::testing::run_program_output({"soxi", "-r", file.string()}).out, "48000\n");
  EXPECT_EQ(sorvani::testing::run_program_output({"soxi", "-s", file.string()}).out, "384000\n");
  EXPECT_EQ(wav->size(), kChunkHeaderBytes + 4 * 384000u);
  EXPECT_GT(chunk_test_loudest(*wav), 1000);  // the tone, not silence
}

TEST_F(SetChunk, TracksFromEveryCompressedFormatSound) {
  const std::string source = tone_wav("Source.wav");
  for (const std::string name : {"Tone.flac", "Tone.mp3", "Tone.m4a", "Tone.ogg"}) {
    SCOPED_TRACE(name);
    const std::string path = (home_ / name).string();
    std::vector<std::string> args = {"-i", source};
    if (name.ends_with(".ogg")) args.insert(args.end(), {"-c:a", "libvorbis"});
    args.push_back(path);
    ASSERT_TRUE(sorvani::testing::ffmpeg(args));
    ASSERT_FALSE(add_file(path).empty());
    play(name);
    const auto wav = chunk(2, 4);
    EXPECT_EQ(wav->size(), kChunkHeaderBytes + 4 * 192000u);
    EXPECT_GT(chunk_test_loudest(*wav), 1000);
  }
}

TEST_F(SetChunk, TheSameSpanIsKeptAndAnyChangeOfTheSetMakesANewOne) {
  const std::string id = add_file(tone_wav("Tone.wav"));
  play("Tone.wav");
  const auto first = chunk(1, 3);
  EXPECT_EQ(chunk(1, 3), first);  // the very bytes kept, not rendered again
  EXPECT_NE(chunk(1, 2), first);

  // The program changes: deck a now starts a bar later.
  ASSERT_TRUE(store_.write_mix_blocking(
      "tempo 120\ndeck a = \"Tone.wav\"\nat bar 2 { a: start at a.intro }\n"));
  const auto later = chunk(1, 3);
  EXPECT_NE(*later, *first);

  // The track changes: its intro moves, the program stays.
  EditTrack edit;
  edit.markers = std::vector<Marker>{{"intro", "intro", "", 3, 0}};
  ASSERT_TRUE(store_.change_blocking([&](SetFile& set) { return edit_track(set, id, edit); }));
  EXPECT_NE(chunk(1, 3), later);
}

TEST(SetChunkCache, DropsTheLeastRecentlyUsedOncePastItsBudget) {
  ChunkCache cache(30);
  auto bytes = [](char c) { return std::make_shared<const std::string>(8, c); };
  cache.put("a", bytes('a'));
  cache.put("b", bytes('b'));
  cache.put("c", bytes('c'));
  ASSERT_TRUE(cache.find("a"));  // a is used again: b is now the oldest
  cache.put("d", bytes('d'));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_TRUE(cache.find("d"));
  cache.put("huge", std::make_shared<const std::string>(11, 'h'));  // over a third
  EXPECT_FALSE(cache.find("huge"));
}

// One float per line in, its 16-bit sample out.
SORVANI_TEXT_CASES(SetChunkSamples, "tests/lunvik/set_tracks/cases/samples",
                   [](const sorvani::testing::TextCase& c) {
  std::string out;
  for (const std::string& line : c.lines("floats")) {
    if (line.empty()) continue;
    out += line + " -> " + std::to_string(chunk_sample(std::strtof(line.c_str(), nullptr))) + "\n";
  }
  return sorvani::testing::Outputs{{"samples", out}};
});

// A case asks for "--- bars" (two numbers, "-" for one not given) of a set
// whose set.mix is "--- set", or of no set when that is "none". The set
// holds one silent track, Silence.wav (20 s at 48 kHz, 120 BPM or "---
// track tempo", intro at bar 1). The outcome is the chunk's frame count or
// the refusal.
SORVANI_TEXT_CASES(SetChunkCases, "tests/lunvik/set_tracks/cases/chunk",
                   [](const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder home;
  live::SetStore store{home / "sets"};
  if (c.text("set") != "none\n") {
    EXPECT_TRUE(store.create_blocking("demo"));
    EXPECT_TRUE(store.change_blocking([](SetFile& set) {
      set.sample_rate = 48000;
      return Status{};
    }));
    SetTrack track;
    track.id = "silence";
    track.name = "Silence";
    track.file = (home / "Silence.wav").string();
    track.hash = "00";
    track.frames = 20 * 48000;
    track.sample_rate = 48000;
    track.channels = 2;
    Analysis analysis;
    analysis.seconds = 20;
    const std::string* tempo = c.find("track tempo");
    analysis.tempo = tempo ? std::strtod(tempo->c_str(), nullptr) : 120;
    analysis.markers = {{"intro", "intro", "intro", 1, 11}};
    track.analysis = analysis;
    EXPECT_TRUE(store.add_track_blocking(
        track, audio::CachedAudio::in_memory(std::vector<float>(20 * 48000 * 2, 0.0f), 48000)));
    EXPECT_TRUE(store.write_mix_blocking(c.text("set")));
  }
  std::istringstream bars(c.text("bars"));
  std::string from_text, to_text;
  bars >> from_text >> to_text;
  auto bar = [](const std::string& text) -> std::optional<double> {
    if (text == "-") return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
  };
  ChunkCache cache;
  auto made = render_chunk(store, cache, bar(from_text), bar(to_text));
  std::string outcome;
  if (made) {
    outcome = "wav of " + std::to_string(((*made)->size() - kChunkHeaderBytes) / 4) + " frames\n";
  } else {
    outcome = "error " + std::to_string(http::status_of(made.error().kind)) + ": " +
              made.error().message + "\n";
  }
  return sorvani::testing::Outputs{{"outcome", outcome}};
});

}  // namespace
}  // namespace sorvani::set_tracks
