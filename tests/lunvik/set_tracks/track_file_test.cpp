// Reading files into a set: the fingerprint against sha256sum, names and
// ids, the length ceiling, and files that are not audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio/decode.h"
#include "lunvik/set_tracks/track_file.h"
#include "support/cached_samples.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::set_tracks {
namespace {

TEST(SetTrackFile, TheHashIsSha256sumOfTheFile) {
  sorvani::testing::TempFolder home;
  const std::string path = (home / "Tone.flac").string();
  // Larger than one read, so the digest runs over several pieces.
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "44100", "-c", "2", path, "synth", "30", "pinknoise"}));
  ASSERT_GT(std::filesystem::file_size(path), 1u << 21);
  const auto sum = sorvani::testing::run_program_output({"sha256sum", path});
  ASSERT_EQ(sum.status, 0);
  auto read = read_track_file(path, {}, home / "set");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->track.hash, sum.out.substr(0, 64));
  EXPECT_EQ(read->track.frames, 30u * 44100);
  EXPECT_EQ(read->track.sample_rate, 44100u);
  EXPECT_EQ(read->track.channels, 2);
  EXPECT_EQ(read->track.file, path);
  EXPECT_EQ(read->track.name, "Tone");
  ASSERT_TRUE(read->track.analysis);
  EXPECT_NEAR(read->track.analysis->seconds, 30.0, 1e-9);
  EXPECT_EQ(sorvani::testing::all_samples(*read->audio).size(), 2u * 30 * 44100);
}

TEST(SetTrackFile, AMonoFileIsHeardOnBothSidesAndKeepsItsChannelCount) {
  sorvani::testing::TempFolder home;
  const std::string path = (home / "mono.wav").string();
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "22050", "-c", "1", path, "synth", "1", "sine", "300"}));
  auto read = read_track_file(path, {}, home / "set");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->track.channels, 1);
  EXPECT_EQ(read->track.frames, 22050u);
  EXPECT_EQ(sorvani::testing::all_samples(*read->audio)[2000], sorvani::testing::all_samples(*read->audio)[2001]);
}

// One reading of the file gives both the audio and its hash, for every
// container, also one whose index the decoder seeks to at the file's end
// (an MP4 written without moving its index to the front). The decoded
// audio lands in the set's cache under the hash; nothing else is left.
struct OneReadingCase {
  const char* file;
  std::vector<std::string> make;  // ffmpeg's arguments before the output
};

class SetTrackOneReading : public ::testing::TestWithParam<OneReadingCase> {};

TEST_P(SetTrackOneReading, HashesTheBytesTheDecoderReadAndCachesTheAudioUnderIt) {
  const OneReadingCase& c = GetParam();
  sorvani::testing::TempFolder home;
  const std::string path = (home / c.file).string();
  std::vector<std::string> args{"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "sine=frequency=330:sample_rate=44100:duration=4"};
  args.insert(args.end(), c.make.begin(), c.make.end());
  args.push_back(path);
  ASSERT_EQ(sorvani::testing::run_program_output(args).status, 0);
  const auto sum = sorvani::testing::run_program_output({"sha256sum", path});
  ASSERT_EQ(sum.status, 0);
  auto read = read_track_file(path, {}, home / "set");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->track.hash, sum.out.substr(0, 64));
  const std::filesystem::path cached = live::track_cache_file(home / "set", read->track.hash);
  EXPECT_EQ(cached.parent_path(), live::track_cache_folder(home / "set"));
  EXPECT_EQ(std::filesystem::file_size(cached), 64 + 8 * read->audio->frames());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cached.parent_path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{cached.filename().string()});
  // The same samples as decoding the file whole.
  auto whole = audio::decode_audio_file(path);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(std::ranges::equal(sorvani::testing::all_samples(*read->audio), whole->samples));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SetTrackOneReading,
    ::testing::Values(OneReadingCase{"a.wav", {}}, OneReadingCase{"a.flac", {}},
                      OneReadingCase{"a.mp3", {"-b:a", "128k"}},
                      OneReadingCase{"a.ogg", {"-c:a", "libvorbis"}},
                      OneReadingCase{"index-at-the-end.m4a", {"-c:a", "aac", "-movflags", "-faststart"}}));

// A FLAC of an hour and a second of silence (a small file that states its
// length): refused from what it states, before anything is decoded.
TEST(SetTrackFile, ATrackLongerThanTheCeilingIsRefusedBeforeDecoding) {
  sorvani::testing::TempFolder home;
  const std::string path = (home / "long.flac").string();
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "8000", "-c", "1", path, "trim", "0", "3601"}));
  auto refused = read_track_file(path, {}, home / "set");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            path + ": the track is longer than an hour; a set takes tracks of an hour at most");
}

TEST(SetTrackFile, WhatCannotBeReadOrDecodedSaysSo) {
  sorvani::testing::TempFolder home;
  const auto text = home / "notes.wav";
  sorvani::testing::write_text(text, "these are words, not audio\n");
  auto not_audio = read_track_file(text.string(), {}, home / "set");
  ASSERT_FALSE(not_audio);
  EXPECT_TRUE(not_audio.error().message.starts_with("not a readable audio file: "))
      << not_audio.error().message;

  const auto missing = (home / "gone.wav").string();
  auto gone = read_track_file(missing, {}, home / "set");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, missing + ": No such file or directory (os error 2); it is not "
                                            "there: check its name or put it back, then try again");
}

// "--- path" is read into a set whose tracks have the ids of "--- taken";
// the outcome is the track's name and id.
SORVANI_TEXT_CASES(SetTrackNames, "tests/lunvik/set_tracks/cases/names",
                   [](const sorvani::testing::TextCase& c) {
  std::vector<std::string> taken;
  for (const std::string& id : c.lines("taken")) {
    if (!id.empty()) taken.push_back(id);
  }
  const std::string path = c.lines("path").at(0);
  const std::string name = track_name_of(path);
  return sorvani::testing::Outputs{
      {"track", "name " + name + "\nid " + unique_track_id(name, taken) + "\n"}};
});

}  // namespace
}  // namespace sorvani::set_tracks
