// Loading and saving session.json, a track's clips in time order and the
// session's length.

#include "daw/project/session_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_test_support.h"
#include "support/files.h"

namespace sorvani::project {
namespace {

using testing::make_session;
using testing::make_track;
using testing::save_session;
using testing::read_whole;
using testing::TempFolder;
using testing::write_whole;
namespace stdfs = std::filesystem;

constexpr const char* kMinimalSession =
    R"({"name":"demo","sample_rate":48000,"tempo":120,"tracks":[],"buses":[],"master":{}})";

TEST(TrackClipsSorted, WholeFileWithoutClipsAndStableOrderWithThem) {
  Track track = make_track("kick", 96000);
  track.offset = 4800;
  auto whole = track_clips_sorted(track);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].start, 4800u);
  EXPECT_EQ(whole[0].source, 0u);
  EXPECT_EQ(whole[0].length, 96000u);

  track.clips = {{9600, 1, 10}, {0, 2, 10}, {9600, 3, 10}};
  auto sorted = track_clips_sorted(track);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].source, 2u);
  EXPECT_EQ(sorted[1].source, 1u);  // equal starts keep their stored order
  EXPECT_EQ(sorted[2].source, 3u);
  EXPECT_EQ(track.clips[0].source, 1u);  // the stored list is untouched
}

TEST(SessionLength, ClipEndsPlusTail) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    double tail;
    bool with_tracks;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"latest clip end plus 4 s", 48000, 4.0, true, 342000},
      {"negative tail counts as none", 48000, -1.0, true, 150000},
      {"not-a-number tail counts as none", 48000, std::nan(""), true, 150000},
      {"no tracks: the tail alone", 44100, 2.5, false, 110250},
      {"huge tail saturates", 48000, 1e300, true, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    Session session = make_session();
    session.sample_rate = c.rate;
    session.tail_seconds = c.tail;
    session.tracks.clear();
    if (c.with_tracks) {
      Track a = make_track("a");
      a.clips = {{0, 0, 96000}};
      Track b = make_track("b", 50000);
      b.offset = 100000;  // no clips: the whole file from its offset
      session.tracks = {a, b};
    }
    EXPECT_EQ(session_length_frames(session), c.expected) << c.what;
  }
}

TEST(SessionLength, ClipEndPastTheLargestFrameSaturates) {
  Session session = make_session();
  session.tracks[0].clips = {{std::numeric_limits<std::uint64_t>::max() - 5, 0, 100}};
  EXPECT_EQ(session_length_frames(session), std::numeric_limits<std::uint64_t>::max());
}

TEST(SessionFile, SaveThenLoadGivesTheSameDocument) {
  TempFolder dir;
  Session session = make_session();
  session.tracks[0].clips = {{0, 0, 4800}};
  session.master.inserts.push_back(Insert{EqParams{}, true});
  ASSERT_TRUE(save_session(dir.path(), session).ok());

  const std::string text = read_whole(dir.path() / "session.json");
  EXPECT_EQ(text, write_json_pretty(session));
  EXPECT_NE(text.find("\"tempo\": 120.0"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  auto loaded = load_session(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(write_json_pretty(*loaded), text);
}

TEST(SessionFile, DefaultsFillInAndUnknownKeysAreDroppedOnSave) {
  TempFolder dir;
  std::string text = kMinimalSession;
  text.insert(1, R"("version":7,)");
  write_whole(dir.path() / "session.json", text);
  auto loaded = load_session(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->tail_seconds, 4.0);
  ASSERT_TRUE(save_session(dir.path(), *loaded).ok());
  const std::string saved = read_whole(dir.path() / "session.json");
  EXPECT_NE(saved.find("\"tail_seconds\": 4.0"), std::string::npos);
  EXPECT_EQ(saved.find("version"), std::string::npos);
}

TEST(SessionFile, LoadRefusals) {
  TempFolder dir;
  auto missing = load_session(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            (dir.path() / "session.json").string() + ": No such file or directory (os error 2)");

  write_whole(dir.path() / "session.json",
              R"({"name":"demo","sample_rate":48000,"tracks":[],"buses":[],"master":{}})");
  auto no_tempo = load_session(dir.path());
  ASSERT_FALSE(no_tempo.ok());
  EXPECT_EQ(no_tempo.error().message.rfind("session.json: missing field `tempo` at line 1 column", 0),
            0u)
      << no_tempo.error().message;

  write_whole(dir.path() / "session.json", "{\"name\":\"\xff\"}");
  auto not_text = load_session(dir.path());
  ASSERT_FALSE(not_text.ok());
  EXPECT_NE(not_text.error().message.find(": stream did not contain valid UTF-8"),
            std::string::npos)
      << not_text.error().message;
}

TEST(SessionFile, FailedSaveLeavesTheOldFileWhole) {
  TempFolder dir;
  ASSERT_TRUE(save_session(dir.path(), make_session("before")).ok());
  const std::string before = read_whole(dir.path() / "session.json");
  Status saved = [&] {
    // The write fails half way, after the temporary file was made.
    sorvani::testing::FileSizeCap cap(before.size() / 2);
    return save_session(dir.path(), make_session("after"));
  }();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "File too large (os error 27)");
  EXPECT_EQ(saved.error().message.find(dir.path().string()), std::string::npos)
      << "the system's text alone";
  EXPECT_EQ(read_whole(dir.path() / "session.json"), before);
}

TEST(SessionFile, SaveIntoAMissingFolderCreatesNothing) {
  TempFolder dir;
  const auto missing = dir.path() / "gone";
  Status saved = save_session(missing, make_session());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(stdfs::exists(missing));
}

TEST(ProjectName, LastComponentOfTheFolder) {
  EXPECT_EQ(project_name("/home/x/projects/demo"), "demo");
  EXPECT_EQ(project_name("/home/x/projects/demo/"), "demo");
  EXPECT_EQ(project_name("/"), "");
  EXPECT_EQ(project_name(std::string("/p/bad\xff")), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sorvani::project
