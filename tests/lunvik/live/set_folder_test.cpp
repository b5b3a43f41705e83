// The set folder as data. Each folder under cases/ is one family:
//   create     a set made in a sets folder (maybe holding files already):
//              set.json and set.mix as written, or the refusal
//   set_json   a set.json read and written again, or why it does not load
//   list_sets  a sets folder's entries and the names listed
//   tracks     tracks added one by one (their outcome), the set after them
//   check      a set's file, program and keltra files, the checker's report
//              and the effects its plan runs
#include "lunvik/live/set_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lang/report_text.h"
#include "support/cached_samples.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::live {
namespace {

using sorvani::testing::read_text;
using sorvani::testing::TempFolder;
using sorvani::testing::TextCase;
using sorvani::testing::write_text;

// Words of a line separated by blanks.
std::vector<std::string> set_folder_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// "existing <file>" sections put files into the set's folder first.
void put_existing_files(const TextCase& c, const Path& folder) {
  for (const auto& section : c.entry().sections) {
    if (section.name.starts_with("existing ")) {
      write_text(folder / section.name.substr(9), *c.find(section.name));
    }
  }
}

SORVANI_TEXT_CASES(SetCreate, "tests/lunvik/live/cases/create", [](const TextCase& c) {
  TempFolder sets;
  std::string name = c.text("name");
  if (name.ends_with('\n')) name.pop_back();
  put_existing_files(c, sets / name);
  Result<OpenSet> made = create_set(sets.path(), name);
  if (!made) return sorvani::testing::Outputs{{"refused", made.error().message + "\n"}};
  EXPECT_EQ(made->name, name);
  EXPECT_EQ(made->set.sample_rate, kNewSetSampleRate);
  EXPECT_TRUE(std::filesystem::is_directory(sets / name / "bounces"));
  return sorvani::testing::Outputs{{"set.json", read_text(sets / name / "set.json")},
                                   {"set.mix", read_text(sets / name / "set.mix")}};
});

SORVANI_TEXT_CASES(SetJson, "tests/lunvik/live/cases/set_json", [](const TextCase& c) {
  TempFolder folder;
  write_text(folder / "set.json", c.text("set.json"));
  Result<OpenSet> loaded = load_set_file(folder.path());
  if (!loaded) return sorvani::testing::Outputs{{"refused", loaded.error().message + "\n"}};
  EXPECT_EQ(loaded->name, loaded->set.name);
  return sorvani::testing::Outputs{{"written", write_json_pretty(loaded->set)}};
});

// Entries, one a line: "<path>" a file, "<path>/" a folder, "<path> -> <target>"
// a link.
SORVANI_TEXT_CASES(SetList, "tests/lunvik/live/cases/list_sets", [](const TextCase& c) {
  TempFolder home;
  const Path sets = home / "sets";
  for (const std::string& line : c.lines("entries")) {
    const std::vector<std::string> w = set_folder_words(line);
    if (w.empty()) continue;
    if (w.size() == 3 && w[1] == "->") {
      std::filesystem::create_directories((sets / w[0]).parent_path());
      std::filesystem::create_symlink(sets / w[2], sets / w[0]);
    } else if (w[0].ends_with('/')) {
      std::filesystem::create_directories(sets / w[0]);
    } else {
      write_text(sets / w[0], "{}");
    }
  }
  std::string listed;
  for (const std::string& name : list_sets(sets)) listed += name + "\n";
  return sorvani::testing::Outputs{{"sets", listed}};
});

SharedAudio set_folder_tone(float value) {
  return audio::CachedAudio::in_memory(std::vector<float>(8, value), 48000);
}

// Lines of "add": "<id> <name> <hash>" adds a track; "remove folder" takes
// the set's folder away, so the next save fails.
SORVANI_TEXT_CASES(SetTracks, "tests/lunvik/live/cases/tracks", [](const TextCase& c) {
  TempFolder sets;
  Result<OpenSet> made = create_set(sets.path(), "tracks");
  EXPECT_TRUE(made.ok());
  OpenSet& open = made.value();
  std::string outcome;
  for (const std::string& line : c.lines("add")) {
    const std::vector<std::string> w = set_folder_words(line);
    if (w.size() == 2 && w[0] == "remove") {
      std::filesystem::remove_all(open.folder);
      continue;
    }
    SetTrack track{w[0], w[1], "/tracks/" + w[1] + ".wav", w[2], 8, 48000, 2, std::nullopt};
    const SharedAudio audio = set_folder_tone(0.5f);
    const Status added = add_set_track(open, track, audio);
    outcome += w[0] + ": " + (added ? "added" : added.error().message) + "\n";
    // What the cache holds follows what the set holds.
    const bool held = std::any_of(open.set.tracks.begin(), open.set.tracks.end(),
                                  [&](const SetTrack& t) { return t.hash == w[2]; });
    EXPECT_EQ(open.audio_cache->find(w[2]) != nullptr, held) << line;
  }
  std::string tracks;
  for (const SetTrack& t : open.set.tracks) tracks += t.id + " " + t.hash + "\n";
  // Memory holds what set.json holds, while there is a set.json.
  if (Result<OpenSet> reloaded = load_set_file(open.folder)) {
    std::string saved;
    for (const SetTrack& t : reloaded->set.tracks) saved += t.id + " " + t.hash + "\n";
    EXPECT_EQ(saved, tracks);
  }
  return sorvani::testing::Outputs{{"outcome", outcome}, {"tracks", tracks}};
});

std::string set_folder_effects(const std::optional<mix::MixPlan>& plan) {
  if (!plan) return "no plan\n";
  std::string out;
  for (const mix::PlanDeck& deck : plan->decks) {
    for (const mix::DeckEffect& effect : deck.effects) {
      out += deck.id + ": " + effect.label + "\n";
      for (const kdsp::OperatorStage& stage : effect.stages) {
        out += "  stage " + std::string(stage.spec->name) + " mode " + std::to_string(stage.mode) + "\n";
      }
      for (const kdsp::ParamEvent& event : effect.events) {
        out += "  event frame " + std::to_string(event.frame) + " op " + std::to_string(event.op) + " param " +
               std::to_string(event.param) + " value " + lexer::number_text(event.value) + "\n";
      }
    }
  }
  return out;
}

// Input: set.json, set.mix and "file <name>" sections put into the folder.
SORVANI_TEXT_CASES(SetCheckFolder, "tests/lunvik/live/cases/check", [](const TextCase& c) {
  TempFolder folder;
  write_text(folder / "set.json", c.text("set.json"));
  for (const auto& section : c.entry().sections) {
    if (section.name.starts_with("file ")) write_text(folder / section.name.substr(5), *c.find(section.name));
  }
  Result<OpenSet> loaded = load_set_file(folder.path());
  EXPECT_TRUE(loaded.ok()) << loaded.error().message;
  const mix::SetCheck check = check_set_folder(loaded.value(), c.text("set.mix"));
  return sorvani::testing::Outputs{{"report", lang::cases::report_text(check.report)},
                                   {"effects", set_folder_effects(check.plan)}};
});

TEST(SetFile, NonFiniteAnalysisFiguresAreStoredSoTheFileReadsBack) {
  TempFolder sets;
  Result<OpenSet> made = create_set(sets.path(), "odd");
  ASSERT_TRUE(made.ok());
  Analysis analysis;
  analysis.tempo = std::numeric_limits<double>::quiet_NaN();
  analysis.seconds = std::numeric_limits<double>::infinity();
  analysis.first_beat = -std::numeric_limits<double>::infinity();
  analysis.key.confidence = std::numeric_limits<double>::quiet_NaN();
  analysis.bars.push_back({-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()});
  SetTrack track{"t", "T", "/t.wav", "h", 1, 48000, 2, analysis};
  ASSERT_TRUE(add_set_track(*made, track, nullptr).ok());

  Result<OpenSet> loaded = load_set_file(made->folder);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const Analysis& back = *loaded->set.tracks.at(0).analysis;
  EXPECT_EQ(back.tempo, 0.0);
  EXPECT_EQ(back.seconds, std::numeric_limits<double>::max());
  EXPECT_EQ(back.first_beat, std::numeric_limits<double>::lowest());
  EXPECT_EQ(back.key.confidence, 0.0);
  EXPECT_EQ(back.bars.at(0).rms_db, std::numeric_limits<float>::lowest());
  EXPECT_EQ(back.bars.at(0).low, 0.0f);
}

TEST(SetFile, ASaveThatFailsLeavesTheTemporaryNameFreeAndTheOldFileWhole) {
  TempFolder sets;
  Result<OpenSet> made = create_set(sets.path(), "kept");
  ASSERT_TRUE(made.ok());
  const std::string before = read_text(made->folder / "set.json");
  OpenSet elsewhere = *made;
  elsewhere.folder = sets / "missing";
  EXPECT_FALSE(write_set_json(elsewhere).ok());
  EXPECT_EQ(read_text(made->folder / "set.json"), before);
  for (const auto& entry : std::filesystem::directory_iterator(made->folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "set.json" || name == "set.mix" || name == "bounces") << name;
  }
}

TEST(SetFile, ReadSetMixGivesTheEmptyTextForAnythingButUtf8TextInTheFile) {
  TempFolder folder;
  EXPECT_EQ(read_set_mix(folder.path()), "");
  write_text(folder / "set.mix", "set \"x\"\n");
  EXPECT_EQ(read_set_mix(folder.path()), "set \"x\"\n");
  write_text(folder / "set.mix", "set \"\xff\"\n");
  EXPECT_EQ(read_set_mix(folder.path()), "");
  std::filesystem::remove(folder / "set.mix");
  std::filesystem::create_directory(folder / "set.mix");
  EXPECT_EQ(read_set_mix(folder.path()), "");
}

TEST(SetFile, SetNamesAreShortPlainAsciiWords) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {"friday_2-b", true},         {"a.b", false},                 {"a b", false},
      {"caf\xc3\xa9", false},       {"..", false},                  {"a/b", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_set_name(name), ok) << name;
}

TEST(SetFile, FileNameStringIsTheLastComponentThatNamesSomething) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/music/Track One.wav", "Track One.wav"},
      {"Track.wav", "Track.wav"},
      {"/music/loops/", "loops"},
      {"/music/loops/.", "loops"},
      {"/music/..", ""},
      {"/", ""},
      {"", ""},
      {".", ""},
      {"/music/caf\xe9.wav", "caf\xef\xbf\xbd.wav"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_string(path), name) << path;
}

// The cache hands out what it was given, and decodes a track only once.
TEST(SetAudio, TracksAreDecodedOnceAndSharedFromTheCache) {
  TempFolder sets;
  Result<OpenSet> made = create_set(sets.path(), "audio");
  ASSERT_TRUE(made.ok());

  const SharedAudio given = set_folder_tone(0.25f);
  SetTrack added{"a", "A", (sets / "nowhere.wav").string(), "hash-a", 4, 48000, 2, std::nullopt};
  ASSERT_TRUE(add_set_track(*made, added, given).ok());
  Result<SharedAudio> from_cache = cached_track_audio(*made, added);
  ASSERT_TRUE(from_cache.ok()) << "a cached track is not decoded from its (missing) file";
  EXPECT_EQ(from_cache->get(), given.get());

  const Path wav = sets / "tone.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth",
                                     "0.1", "sine", "440"}));
  SetTrack decoded{"b", "B", wav.string(), "hash-b", 4410, 44100, 1, std::nullopt};
  Result<SharedAudio> first = cached_track_audio(*made, decoded);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ((*first)->sample_rate(), 44100u);
  EXPECT_EQ(sorvani::testing::all_samples(**first).size(), 2u * 4410u) << "mono comes as interleaved stereo";
  std::filesystem::remove(wav);
  Result<SharedAudio> again = cached_track_audio(*made, decoded);
  ASSERT_TRUE(again.ok()) << "the second call comes from the cache";
  EXPECT_EQ(again->get(), first->get());

  // A copy of the open set shares the cache; a failed decode caches nothing.
  const OpenSet copy = *made;
  SetTrack missing{"c", "C", (sets / "gone.wav").string(), "hash-c", 1, 44100, 1, std::nullopt};
  EXPECT_FALSE(cached_track_audio(copy, missing).ok());
  EXPECT_EQ(made->audio_cache->find("hash-c"), nullptr);
  EXPECT_EQ(copy.audio_cache->find("hash-b").get(), first->get());
}

// Readers share the open set: callers that miss one track at once each
// decode it, and every one gets equal audio that stays valid.
TEST(SetAudio, CallersMissingOneTrackAtOnceAllGetItsAudio) {
  TempFolder sets;
  Result<OpenSet> made = create_set(sets.path(), "shared");
  ASSERT_TRUE(made.ok());
  const Path wav = sets / "noise.wav";
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "0.5",
                                     "whitenoise"}));
  const SetTrack track{"n", "N", wav.string(), "hash-n", 24000, 48000, 2, std::nullopt};
  std::vector<Result<SharedAudio>> got(6, Result<SharedAudio>(Error("not run")));
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < got.size(); ++i) {
      callers.emplace_back([&, i] { got[i] = cached_track_audio(*made, track); });
    }
  }
  for (const Result<SharedAudio>& audio : got) {
    ASSERT_TRUE(audio.ok()) << audio.error().message;
    EXPECT_TRUE(std::ranges::equal(sorvani::testing::all_samples(**audio), sorvani::testing::all_samples(*got[0].value())));
  }
  ASSERT_NE(made->audio_cache->find("hash-n"), nullptr);
  EXPECT_EQ(sorvani::testing::all_samples(*made->audio_cache->find("hash-n")).size(), 2u * 24000u);
}

}  // namespace
}  // namespace sorvani::live
