// The set's decoded audio on disk: a track is decoded once into its cache
// file, which a later opening reads instead of decoding while the track's
// file stands as it was and the cache's samples match their digest; a
// track that leaves the set takes its file along, and loading the set
// clears what no track names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "daw/audio/cached_audio.h"
#include "daw/audio/decode.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "support/cached_samples.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"

namespace sorvani::live {
namespace {

using sorvani::testing::TempFolder;

const std::string kHash = std::string(64, 'a');

SetTrack tone_track(const Path& wav) {
  return SetTrack{"t", "Tone", wav.string(), kHash, 4410, 44100, 1, std::nullopt};
}

void make_tone(const Path& wav, const char* hz) {
  ASSERT_TRUE(sorvani::testing::sox(
      {"-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.1", "sine", hz}));
}

// Overwrites eight bytes of the cache file in place at `at` (its first
// samples at 64, or a field of its header), keeping its size, as another
// program rewriting the file would.
void mark_cache_file(const Path& file, off_t at, const unsigned char (&marks)[8]) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, marks, sizeof marks, at), static_cast<ssize_t>(sizeof marks));
  ::close(fd);
}

// Two samples of 7.0, a rate of 96000 Hz with the channels kept, a source
// modification time of another moment, as the header lies.
constexpr unsigned char kSevens[8] = {0x00, 0x00, 0xE0, 0x40, 0x00, 0x00, 0xE0, 0x40};
constexpr unsigned char kOtherRate[8] = {0x00, 0x77, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
constexpr unsigned char kOtherTime[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// Which file is under the name: a cache decoded again is a new file moved
// onto it.
ino_t file_identity(const Path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_ino;
}

TEST(SetTrackCache, AnOpeningMapsTheCacheFileWhileTheTracksFileStandsAsItWas) {
  TempFolder sets;
  ASSERT_TRUE(create_set(sets.path(), "cached"));
  const Path wav = sets / "tone.wav";
  make_tone(wav, "440");
  const Path file = track_cache_file(sets / "cached", kHash);
  EXPECT_EQ(file, sets / "cached" / ".cache" / "audio" / (kHash + ".f32"));
  {
    auto open = load_set_file(sets / "cached");
    ASSERT_TRUE(open);
    auto first = cached_track_audio(*open, tone_track(wav));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)->frames(), 4410u);
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(add_set_track(*open, tone_track(wav), *first));
  }
  const ino_t first_decoded = file_identity(file);
  {
    auto reopened = load_set_file(sets / "cached");
    ASSERT_TRUE(reopened);
    auto again = cached_track_audio(*reopened, tone_track(wav));
    ASSERT_TRUE(again);
    EXPECT_EQ(file_identity(file), first_decoded) << "read from the cache, not decoded";
    EXPECT_EQ((*again)->frames(), 4410u);
  }
  // The track's file changes (another tone, a later time): decoded again.
  std::filesystem::remove(wav);
  make_tone(wav, "880");
  std::filesystem::last_write_time(wav, std::filesystem::last_write_time(wav) + std::chrono::seconds(5));
  auto changed = load_set_file(sets / "cached");
  ASSERT_TRUE(changed);
  auto fresh = cached_track_audio(*changed, tone_track(wav));
  ASSERT_TRUE(fresh);
  auto decoded = audio::decode_audio_file(wav.string());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::ranges::equal(sorvani::testing::all_samples(**fresh), decoded->samples));
}

// A cache rewritten in place by another program, the same size with other
// samples, or with another rate or source time in its header, is no longer
// what it stands for: checked against its digest when it is opened, it is
// decoded again, whether the set opens anew (as after a restart) or a set
// that held it open reads it again; only a file whose samples and header
// still match is kept.
TEST(SetTrackCache, ACacheRewrittenInPlaceIsDecodedAgain) {
  struct Form {
    const char* name;
    bool held;  // the set that read it stays open
    off_t at;
    const unsigned char (&marks)[8];
  };
  for (const Form& form : {Form{"opened anew", false, 64, kSevens}, Form{"held open", true, 64, kSevens},
                           Form{"its rate, opened anew", false, 8, kOtherRate},
                           Form{"its rate, held open", true, 8, kOtherRate},
                           Form{"its source's time, opened anew", false, 32, kOtherTime}}) {
    SCOPED_TRACE(form.name);
    TempFolder sets;
    ASSERT_TRUE(create_set(sets.path(), "cached"));
    const Path wav = sets / "tone.wav";
    make_tone(wav, "440");
    const Path file = track_cache_file(sets / "cached", kHash);
    auto open = load_set_file(sets / "cached");
    ASSERT_TRUE(open);
    auto first = cached_track_audio(*open, tone_track(wav));
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(add_set_track(*open, tone_track(wav), *first));
    const std::vector<float> heard = sorvani::testing::all_samples(**first);
    const auto size = std::filesystem::file_size(file);

    sorvani::testing::wait_for_a_later_change_time(file);
    mark_cache_file(file, form.at, form.marks);
    ASSERT_EQ(std::filesystem::file_size(file), size);
    if (!form.held) {
      open = load_set_file(sets / "cached");
      ASSERT_TRUE(open);
    }
    auto again = cached_track_audio(*open, tone_track(wav));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(sorvani::testing::all_samples(**again), heard) << "decoded again, not read as rewritten";
    EXPECT_EQ((*again)->sample_rate(), 44100u);
    auto reopened = audio::CachedAudio::open(file);
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(sorvani::testing::all_samples(**reopened), heard) << "the cache file holds the decoded samples again";
  }
}

// A set `name` opened in the store, holding the tone track, decoded.
Result<SharedAudio> open_with_tone(SetStore& store, const std::string& name, const Path& wav) {
  if (auto made = store.create_blocking(name); !made) return std::move(made).error();
  make_tone(wav, "440");
  Result<SharedAudio> audio = Error("not read");
  {
    const SetReadGuard open = store.read_blocking();
    audio = cached_track_audio(**open, tone_track(wav));
  }
  if (!audio) return audio;
  if (Status added = store.add_track_blocking(tone_track(wav), *audio); !added) return added.error();
  return audio;
}

TEST(SetTrackCache, ATrackThatLeavesTheSetTakesItsCacheFileAlong) {
  TempFolder home;
  SetStore store(home / "sets");
  Result<SharedAudio> audio = open_with_tone(store, "gone", home / "tone.wav");
  ASSERT_TRUE(audio) << audio.error().message;
  const Path file = track_cache_file(home / "sets" / "gone", kHash);
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(store.change_blocking([](SetFile& set) {
    set.tracks.clear();
    return Status{};
  }));
  EXPECT_FALSE(std::filesystem::exists(file));
  const SetReadGuard open = store.read_blocking();
  EXPECT_EQ((*open)->audio_cache->find(kHash), nullptr);
  EXPECT_EQ((*audio)->frames(), 4410u) << "a holder keeps its mapping";
}

TEST(SetTrackCache, LoadingTheSetRemovesWhatNoTrackNames) {
  TempFolder home;
  SetStore store(home / "sets");
  ASSERT_TRUE(open_with_tone(store, "swept", home / "tone.wav"));
  const Path folder = track_cache_folder(home / "sets" / "swept");
  const std::string stray = std::string(64, 'b') + ".f32";
  // A decode cut short by a process that no longer runs.
  const std::string leftover = ".decoded.tmp-2147483646-1-0000abcd";
  for (const std::string& name : {stray, leftover, std::string("notes.txt")})
    sorvani::testing::write_text(folder / name, "x");
  ASSERT_TRUE(load_set_file(home / "sets" / "swept"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kHash + ".f32", "notes.txt"}));
}

}  // namespace
}  // namespace sorvani::live
