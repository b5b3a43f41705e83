// Reading files into a set: the fingerprint against sha256sum, names and
// ids, the length ceiling, and files that are not audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio/decode.h"
#include "daw/audio/wav.h"
#include "daw/import/wav_probe.h"
#include "lunvik/set_tracks/track_file.h"
#include "support/cached_samples.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/shown_paths.h"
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
}

// path: a file below a temporary home ("<home>" in the text), that is not
// there. refused: what reading it as a set's track tells.
SORVANI_TEXT_CASES(SetTrackUnreadable, "tests/lunvik/set_tracks/cases/unreadable",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder home;
                     const auto path = home / c.lines("path").at(0);
                     auto read = read_track_file(path.string(), {}, home / "set");
                     const std::string told = read ? "read" : read.error().message;
                     return sorvani::testing::Outputs{
                         {"refused", sorvani::testing::shown_with(told, home.path(), "<home>") + "\n"}};
                   });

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

// RF64, the WAV form with its sizes in a `ds64` chunk, gets one answer from
// every reader that takes a WAV: the reference's header probe, the
// studio's WAV reader (the reference's analysis, the measurement), the
// decoder of examples and the reader of set tracks. Each form is made by
// ffmpeg twice, as RF64 and as plain RIFF, and reads as the RIFF file does.
struct Rf64Case {
  const char* name;
  std::vector<std::string> make;  // ffmpeg's arguments before the output
  std::uint64_t frames;
  std::uint32_t rate;
  std::uint16_t channels;
};

std::vector<float> all_frames(audio::BlockReader& reader) {
  const std::size_t channels = reader.channels();
  std::vector<std::vector<float>> blocks(channels, std::vector<float>(4096));
  std::vector<float*> out;
  for (auto& block : blocks) out.push_back(block.data());
  std::vector<float> samples;
  for (;;) {
    auto got = reader.read(out, 4096);
    EXPECT_TRUE(got) << got.error().message;
    if (!got || *got == 0) break;
    for (std::size_t i = 0; i < *got; ++i)
      for (std::size_t c = 0; c < channels; ++c) samples.push_back(blocks[c][i]);
  }
  return samples;
}

TEST(Rf64Files, EveryReaderTakesThemAsTheirRiffTwin) {
  const std::vector<Rf64Case> cases = {
      {"16-bit stereo", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le"}, 96000, 48000, 2},
      {"float mono", {"-ar", "44100", "-ac", "1", "-c:a", "pcm_f32le"}, 88200, 44100, 1},
      {"24-bit stereo", {"-ar", "96000", "-ac", "2", "-c:a", "pcm_s24le"}, 192000, 96000, 2},
  };
  for (const Rf64Case& c : cases) {
    SCOPED_TRACE(c.name);
    sorvani::testing::TempFolder home;
    const std::string rf64 = (home / "long.wav").string(), riff = (home / "plain.wav").string();
    for (const auto& [file, mode] : {std::pair{rf64, "always"}, std::pair{riff, "never"}}) {
      std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=96000"};
      args.insert(args.end(), c.make.begin(), c.make.end());
      args.insert(args.end(), {"-rf64", mode, file});
      ASSERT_TRUE(sorvani::testing::ffmpeg(args));
    }
    ASSERT_EQ(sorvani::testing::read_text(rf64).substr(0, 4), "RF64");

    auto probed = import::probe_wav_file(rf64);
    ASSERT_TRUE(probed) << probed.error().message;
    EXPECT_EQ(probed->frames, c.frames);
    EXPECT_EQ(probed->sample_rate, c.rate);
    EXPECT_EQ(probed->channels, c.channels);

    auto long_stream = audio::open_wav_stream(rf64);
    auto plain_stream = audio::open_wav_stream(riff);
    ASSERT_TRUE(long_stream) << long_stream.error().message;
    ASSERT_TRUE(plain_stream) << plain_stream.error().message;
    EXPECT_EQ((*long_stream)->total_frames(), c.frames);
    const std::vector<float> heard = all_frames(**long_stream);
    EXPECT_EQ(heard.size(), c.frames * c.channels);
    EXPECT_EQ(heard, all_frames(**plain_stream));

    auto decoded = audio::decode_audio_file(rf64);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(audio::frame_count(*decoded), c.frames);

    auto track = read_track_file(rf64, {}, home / "set");
    auto twin = read_track_file(riff, {}, home / "set");
    ASSERT_TRUE(track) << track.error().message;
    ASSERT_TRUE(twin) << twin.error().message;
    EXPECT_EQ(track->track.frames, c.frames);
    EXPECT_EQ(track->track.channels, c.channels);
    ASSERT_EQ(track->audio->frames(), twin->audio->frames());
    std::vector<float> cached(2 * track->audio->frames());
    std::vector<float> cached_twin(cached.size());
    ASSERT_TRUE(track->audio->read(0, cached));
    ASSERT_TRUE(twin->audio->read(0, cached_twin));
    EXPECT_EQ(cached, cached_twin);
  }
}

// An RF64 file whose writer never came back to fill in its sizes (written
// to a pipe: ds64 all zero, the data chunk's size 0xFFFFFFFF) holds no
// audio by its header; reading it as a set track used to run the digest
// off the file's end and take the studio down.
TEST(Rf64Files, OneWhoseSizesWereNeverWrittenIsNoAudioForAnyReader) {
  sorvani::testing::TempFolder home;
  const std::string path = (home / "piped.wav").string();
  const auto made = sorvani::testing::run_program_output(
      {"/bin/sh", "-c",
       "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1:sample_rate=48000 -ac 2 -c:a pcm_s16le "
       "-rf64 always -f wav pipe:1 > '" + path + "'"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto track = read_track_file(path, {}, home / "set");
  ASSERT_FALSE(track);
  EXPECT_EQ(track.error().message, "the file decoded to no audio");
  auto probed = import::probe_wav_file(path);
  ASSERT_TRUE(probed) << probed.error().message;
  EXPECT_EQ(probed->frames, 0u);
  auto stream = audio::open_wav_stream(path);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->total_frames(), 0u);
}

}  // namespace
}  // namespace sorvani::set_tracks
