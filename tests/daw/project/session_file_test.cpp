// Loading and saving session.json.

#include "daw/project/session_file.h"

#include <gtest/gtest.h>

#include "project_test_support.h"
#include "support/files.h"

namespace sorvani::project {
namespace {

using testing::make_session;
using testing::save_session;
using testing::read_whole;
using testing::TempFolder;
using testing::write_whole;
namespace stdfs = std::filesystem;

constexpr const char* kMinimalSession =
    R"({"name":"demo","sample_rate":48000,"tempo":120,"tracks":[],"buses":[],"master":{}})";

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
