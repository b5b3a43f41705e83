// Project folders: creation, which entries are projects, revision folders
// and the render reports they hold.

#include "daw/project/folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs/fs.h"
#include "daw/project/session_file.h"
#include "project_test_support.h"
#include "support/in_the_way.h"
#include "support/text_cases.h"

namespace sorvani::project {
namespace {

using testing::make_session;
using testing::read_whole;
using testing::TempFolder;
using testing::write_whole;
namespace stdfs = std::filesystem;

// Checks project folders on disk, with each test working in temporary folders of its own. The
// functions that pick projects or revision folders take a listing that has already been read, so
// this helper turns a folder into entries for them, while init_project_folders and
// list_render_reports take a path. Revision names tie the rest together: revision_folder_name
// writes them, revision_number reads them back, and the reports planted under them must come back
// newest first. A folder that can't be listed counts as a test failure and yields no entries, so
// the test runs on.
std::vector<fs::FolderEntry> listing(const stdfs::path& folder) {
  auto entries = fs::list_folder(folder);
  EXPECT_TRUE(entries.ok());
  return entries.ok() ? *entries : std::vector<fs::FolderEntry>{};
}

// Keeps just the last part of each path and sorts as text, so a comparison doesn't depend on the
// order in which the folders were listed.
std::vector<std::string> sorted_names(std::vector<stdfs::path> paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts the revision both in the folder's name and in the JSON, so a report read back can be
// matched to its folder. The text is joined by hand, so the revision must need no JSON escaping.
// Every report gets the same created_unix, which therefore can't decide their order.
void write_report(const stdfs::path& project, const std::string& revision) {
  write_whole(project / "bounces" / revision / "render.json",
              R"({"revision":")" + revision +
                  R"(","session":"demo","created_unix":1,"elapsed_ms":2,"sample_rate":48000,)"
                  R"("frames":3,"bounces":[],"margins":[],"notes":[]})");
}

TEST(InitProjectFolders, MakesTheFoldersAndTheSession) {
  TempFolder home;
  // The "projects" folder isn't there yet, so the creation has to make the parents too.
  const auto dir = home.path() / "projects" / "demo";
  ASSERT_TRUE(init_project_folders(dir, make_session("first")).ok());
  for (const char* sub : {"keltra", "dornet", "bounces"}) EXPECT_TRUE(fs::is_folder(dir / sub)) << sub;
  EXPECT_EQ(read_whole(dir / "session.json"), write_json_pretty(make_session("first")));

  // Again over the existing folders: the session is replaced.
  ASSERT_TRUE(init_project_folders(dir, make_session("second")).ok());
  EXPECT_EQ(read_whole(dir / "session.json"), write_json_pretty(make_session("second")));
}

// in the way: what stands in the project's path (see
// support/in_the_way.h); project: the project folder, both below a
// temporary home. refused: what the failed creation tells; no session is
// written and what stood there stays as it was.
SORVANI_TEXT_CASES(InitProjectFoldersRefused, "tests/daw/project/cases/folders",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder home;
                     const std::string way = c.lines("in the way").at(0);
                     sorvani::testing::put_in_the_way(home.path(), way);
                     const stdfs::path dir = home.path() / c.lines("project").at(0);
                     const Status made = init_project_folders(dir, make_session());
                     // Where a plain file stands in place of a parent folder, exists() answers
                     // false instead of throwing.
                     EXPECT_FALSE(stdfs::exists(dir / "session.json"));
                     EXPECT_TRUE(sorvani::testing::still_in_the_way(home.path(), way));
                     // A creation that succeeds is written out as "made", so it shows in the
                     // case's output instead of ending the test early.
                     return sorvani::testing::Outputs{
                         {"refused", made.ok() ? "made\n" : made.error().message + "\n"}};
                   });

TEST(ListProjectNames, OnlyFoldersWithASessionFile) {
  TempFolder projects;
  const auto& p = projects.path();
  write_whole(p / "demo" / "session.json", "{}");
  stdfs::create_directories(p / "notes");
  // The right name on the wrong kind of entry: session.json is a folder here, so "odd" is no
  // project.
  stdfs::create_directories(p / "odd" / "session.json");
  write_whole(p / "x.json", "{}");
  EXPECT_EQ(list_project_names(listing(p)), std::vector<std::string>{"demo"});
}

TEST(RevisionFolders, NamesAreRAndDigits) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> number;
  };
  // Empty braces mean the name is no revision. Leading zeros don't count, so r0007 is 7, and a
  // number too large for 64 bits becomes the largest one instead of being refused.
  const Case cases[] = {{"r1", 1},        {"r12", 12},         {"r0007", 7},
                        {"r", {}},        {"rx", {}},          {"R3", {}},
                        {"r1a", {}},      {"r-2", {}},         {"r 4", {}},
                        {"", {}},         {"r99999999999999999999999", ~0ull}};
  for (const auto& c : cases) EXPECT_EQ(revision_number(c.name), c.number) << c.name;

  TempFolder project;
  const auto bounces = bounces_dir(project.path());
  for (const char* folder : {"r1", "r12", "r", "rx", "R3", "plans"}) {
    stdfs::create_directories(bounces / folder);
  }
  // The name fits, but only folders count, so r5 must be missing from the result.
  write_whole(bounces / "r5", "a file");
  EXPECT_EQ(sorted_names(revision_folders(listing(bounces))),
            (std::vector<std::string>{"r1", "r12"}));
}

// Four digits are the least width, not a limit: 12345 keeps all five. As text r12345 sorts before
// r9999, so names past that point have to be ordered by number.
TEST(RevisionFolders, NamesAreZeroPaddedToFourDigits) {
  EXPECT_EQ(revision_folder_name(1), "r0001");
  EXPECT_EQ(revision_folder_name(13), "r0013");
  EXPECT_EQ(revision_folder_name(9999), "r9999");
  EXPECT_EQ(revision_folder_name(12345), "r12345");
  EXPECT_EQ(revision_number(revision_folder_name(42)), 42u);
}

TEST(RevisionFolders, NoReportsWithoutBounces) {
  TempFolder project;
  EXPECT_TRUE(list_render_reports(project.path()).empty());
}

TEST(ListRenderReports, NewestFirstSkippingWhatDoesNotRead) {
  TempFolder project;
  for (int n = 1; n <= 12; ++n) write_report(project.path(), revision_folder_name(n));
  stdfs::create_directories(project.path() / "bounces" / "r0013");  // no render.json
  // Folders 13 and 14 would be the newest, so a report wrongly taken from either would stand at
  // the front of the list.
  write_whole(project.path() / "bounces" / "r0014" / "render.json", "{broken");

  std::vector<std::string> revisions;
  for (const auto& report : list_render_reports(project.path())) {
    revisions.push_back(report.revision);
  }
  EXPECT_EQ(revisions, (std::vector<std::string>{"r0012", "r0011", "r0010", "r0009", "r0008",
                                                 "r0007", "r0006", "r0005", "r0004", "r0003",
                                                 "r0002", "r0001"}));
}

}  // namespace
}  // namespace sorvani::project
