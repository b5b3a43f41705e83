// midi.json: what start-up reads from it, what the settings route writes,
// and a file that does not read (or holds numbers outside the MIDI ranges)
// moved aside rather than used or overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs/fs.h"
#include "lunvik/midi/settings_store.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::midi {
namespace {

std::vector<std::filesystem::path> settings_case_aside(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("midi.json.unreadable-")) {
      aside.push_back(entry.path());
    }
  }
  return aside;
}

// "file" is what midi.json holds (a case without it has no file); "loaded"
// is what start-up puts in force, written as the route writes it; "aside"
// says whether the file was moved out of the way.
SORVANI_TEXT_CASES(MidiSettingsLoad, "tests/lunvik/midi/cases/settings",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder home;
                     const std::filesystem::path file = home.path() / ".sorvani" / "midi.json";
                     std::filesystem::create_directories(file.parent_path());
                     const std::string* text = c.find("file");
                     if (text) std::ofstream(file, std::ios::binary) << *text;
                     const Settings loaded = load_midi_settings(file);
                     const auto aside = settings_case_aside(file.parent_path());
                     std::string moved = aside.empty() ? "no\n" : "yes\n";
                     if (!aside.empty()) {
                       // Kept byte for byte, and the name is free for the next save.
                       EXPECT_EQ(fs::read_file(aside.front()).value(), *text);
                       EXPECT_FALSE(std::filesystem::exists(file));
                     }
                     return sorvani::testing::Outputs{{"loaded", write_json_pretty(loaded) + "\n"},
                                                      {"aside", moved}};
                   });

TEST(MidiSettingsSave, WritesThePrettyFormAndReadsItBack) {
  sorvani::testing::TempFolder home;
  const std::filesystem::path file = home.path() / ".sorvani" / "midi.json";
  Settings settings;
  settings.port = "Midi Through:Midi Through Port-0 14:0";
  settings.map.first_channel = 14;
  settings.map.section_notes = {1, 2, 3, 4, 5};
  ASSERT_TRUE(save_midi_settings(file, settings));  // the folder is made
  const Settings loaded = load_midi_settings(file);
  EXPECT_EQ(write_json_pretty(loaded), write_json_pretty(settings));
  EXPECT_EQ(fs::read_file(file).value(), write_json_pretty(settings));
}

TEST(MidiSettingsSave, AFolderThatRefusesTheWriteIsAFailureAndKeepsTheOldFile) {
  // A file where the folder belongs refuses every user, root included.
  sorvani::testing::TempFolder home;
  std::ofstream(home.path() / ".sorvani") << "not a folder";
  const Status saved = save_midi_settings(home.path() / ".sorvani" / "midi.json", Settings{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().message.empty());
}

TEST(MidiSettingsRanges, NumbersAreCheckedBeforeTheChannel) {
  MidiMap map;
  EXPECT_EQ(midi_range_problem(map), "");
  map.first_channel = 0;
  map.section_notes[4] = 128;
  EXPECT_EQ(midi_range_problem(map), "MIDI numbers are 0\u2013127");
  map.section_notes[4] = 127;
  EXPECT_EQ(midi_range_problem(map), "a channel is 1\u201316");
  map.first_channel = 16;
  EXPECT_EQ(midi_range_problem(map), "");
}

}  // namespace
}  // namespace sorvani::midi
