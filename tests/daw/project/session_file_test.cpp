// Loading and saving session.json.

#include "daw/project/session_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs/beneath.h"
#include "project_test_support.h"
#include "support/files.h"
#include "support/shown_paths.h"
#include "support/text_cases.h"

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

// A case's text with each "\xff" written as that byte, for files that are
// not UTF-8.
std::string with_bytes(std::string text) {
  for (std::size_t at; (at = text.find("\\xff")) != std::string::npos;) text.replace(at, 4, "\xff");
  return text;
}

// session.json: the file (none: there is no file), "\xff" standing for
// that byte; "session.json linked": the file lies outside and session.json
// is a link to it. The project is a guarded root, as the studio and the
// subcommands have it. refused: what the load tells, the folder shown as
// "<dir>".
SORVANI_TEXT_CASES(SessionFileLoadRefusals, "tests/daw/project/cases/session_load",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder dir, outside;
                     const fs::GuardedRoot guard = fs::guard_beneath(dir.path());
                     if (const std::string* file = c.find("session.json")) {
                       write_whole(dir.path() / "session.json", with_bytes(*file));
                     }
                     if (const std::string* file = c.find("session.json linked")) {
                       write_whole(outside / "session.json", with_bytes(*file));
                       std::filesystem::create_symlink(outside / "session.json", dir / "session.json");
                     }
                     auto loaded = load_session(dir.path());
                     const std::string told = loaded.ok() ? "loaded" : loaded.error().message;
                     return sorvani::testing::Outputs{
                         {"refused", sorvani::testing::shown_with(told, dir.path(), "<dir>") + "\n"}};
                   });

// save: "half way", a save over a saved session whose write fails after
// the temporary file was made, or "into a missing folder". refused: the
// system's text alone (no path: "<dir>" would show it). The old file stays
// whole, and a missing folder is not made.
SORVANI_TEXT_CASES(SessionFileSaveFailures, "tests/daw/project/cases/session_save",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder dir;
                     Status saved = Status{};
                     if (c.lines("save").at(0) == "half way") {
                       EXPECT_TRUE(save_session(dir.path(), make_session("before")).ok());
                       const std::string before = read_whole(dir.path() / "session.json");
                       {
                         sorvani::testing::FileSizeCap cap(before.size() / 2);
                         saved = save_session(dir.path(), make_session("after"));
                       }
                       EXPECT_EQ(read_whole(dir.path() / "session.json"), before);
                     } else {
                       saved = save_session(dir.path() / "gone", make_session());
                       EXPECT_FALSE(stdfs::exists(dir.path() / "gone"));
                     }
                     const std::string told = saved.ok() ? "saved" : saved.error().message;
                     return sorvani::testing::Outputs{
                         {"refused", sorvani::testing::shown_with(told, dir.path(), "<dir>") + "\n"}};
                   });

TEST(ProjectName, LastComponentOfTheFolder) {
  EXPECT_EQ(project_name("/home/x/projects/demo"), "demo");
  EXPECT_EQ(project_name("/home/x/projects/demo/"), "demo");
  EXPECT_EQ(project_name("/"), "");
  EXPECT_EQ(project_name(std::string("/p/bad\xff")), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sorvani::project
