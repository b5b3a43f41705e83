// The project listing: which entries of the projects folder count, and
// their order.

#include <gtest/gtest.h>

#include <fstream>

#include "daw/project/folders.h"
#include "support/temp_folder.h"

namespace sorvani::project {
namespace {

using sorvani::testing::TempFolder;
namespace stdfs = std::filesystem;

// Parent folders come first because an ofstream does not create missing ones. The text "{}" lacks
// the fields of a session, so a project listed from it shows that the listing goes by the file
// being there, not by its content.
void touch(const stdfs::path& file) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file) << "{}";
}

void make_project(const stdfs::path& projects, const std::string& name) {
  touch(projects / name / "session.json");
}

TEST(ListProjects, MissingOrUnlistableFolderGivesNothing) {
  TempFolder home;
  EXPECT_TRUE(list_projects(home.path() / "projects").empty());
  // The second path exists but is a plain file, so iterating it as a folder fails in another way
  // than a missing path does; both must end in an empty list.
  touch(home.path() / "plain-file");
  EXPECT_TRUE(list_projects(home.path() / "plain-file").empty());
}

TEST(ListProjects, SortsByBytes) {
  TempFolder projects;
  // Capitals have lower byte values than small letters, so "Beat" comes before "a". A prefix
  // precedes the longer name, and "ab" precedes "ambient" because b is below m.
  for (const char* name : {"b", "A", "a", "Beat", "ambient", "ab"}) {
    make_project(projects.path(), name);
  }
  EXPECT_EQ(list_projects(projects.path()),
            (std::vector<std::string>{"A", "Beat", "a", "ab", "ambient", "b"}));
}

TEST(ListProjects, CountsOnlyEntriesHoldingARegularSessionFile) {
  TempFolder projects;
  const auto& p = projects.path();
  make_project(p, "real");
  make_project(p, ".hidden");                        // dot folders count
  // Here session.json is itself a folder, so the name alone must not count.
  stdfs::create_directories(p / "folder-session" / "session.json");
  touch(p / "no-session" / "keltra" / "x.klx");      // other files only
  touch(p / "plain.json");                           // a file, not a folder
  stdfs::create_directory_symlink(p / "real", p / "linked");  // links followed
  touch(p / "elsewhere.json");
  stdfs::create_directories(p / "session-link");
  // This link resolves to a regular file, so its folder is listed; the one in "dangling" points to
  // gone.json, which is never created.
  stdfs::create_symlink(p / "elsewhere.json", p / "session-link" / "session.json");
  stdfs::create_directories(p / "dangling");
  stdfs::create_symlink(p / "gone.json", p / "dangling" / "session.json");

  EXPECT_EQ(list_projects(p),
            (std::vector<std::string>{".hidden", "linked", "real", "session-link"}));
}

TEST(ListProjects, SkipsNamesThatAreNotUtf8) {
  TempFolder projects;
  make_project(projects.path(), "good");
  // The bytes ff and fe occur in no valid UTF-8 text.
  make_project(projects.path(), std::string("bad\xff\xfe"));
  EXPECT_EQ(list_projects(projects.path()), std::vector<std::string>{"good"});
}

}  // namespace
}  // namespace sorvani::project
