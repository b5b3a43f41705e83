/*
 * Checks what a new workspace is filled with: a first project with its session, two example
 * programs and an example plan. The seeding tests lay out a temporary folder, call one seeding
 * function and then look at what lies on disk, comparing seeded texts with the fixture files. Much
 * of the weight is on what must not happen, namely replacing or adding to something already there.
 * Seeding a project reports trouble as an error, whereas the two example functions return the
 * paths they wrote, so an empty list means both "nothing to do" and "could not". No state is
 * shared between tests.
 */
#include "studio/seed/seed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"

namespace sorvani::seed {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The seeded texts as the producer must receive them, kept as files beside
// this test so that a change to the code's copies shows up here.
std::string fixture(const char* name) {
  // Built from the source folder, so the tests find the files whatever folder they are run from.
  auto path = std::filesystem::path(SORVANI_SOURCE_DIR) / "tests/studio/seed/fixtures" / name;
  std::string bytes = read_text(path);
  // An empty fixture would agree with an equally empty seeded file and hide the loss of both.
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

TEST(SeedFixtures, HaveTheSizesTheProducerGets) {
  // Sizes in bytes. They also catch an edit made alike in the code's copy and in the fixture,
  // which the comparisons elsewhere would let through; a deliberate change must be entered here as
  // well.
  const std::vector<std::pair<const char*, std::size_t>> sizes = {
      {"recall.drn", 911}, {"reese.klx", 969}, {"short.plan", 567}, {"long.plan", 1166}};
  for (const auto& [name, size] : sizes) EXPECT_EQ(fixture(name).size(), size) << name;
}

// Lists regular files only, so empty folders do not show up in the result.
std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) found.push_back(std::filesystem::relative(entry.path(), root));
  }
  // A directory is walked in no fixed order; sorting makes the list comparable.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(SeedFirstProject, WritesUntitledWithItsFoldersAndSession) {
  TempFolder temp;
  // Not created here: the seed has to make the projects folder itself.
  const auto projects = temp.path() / "projects";
  Result<std::string> seeded = seed_first_project(projects);
  ASSERT_TRUE(seeded.ok()) << seeded.error().message;
  EXPECT_EQ(*seeded, "untitled");
  for (const char* folder : {"keltra", "dornet", "bounces"}) {
    EXPECT_TRUE(std::filesystem::is_directory(projects / "untitled" / folder)) << folder;
  }
  EXPECT_EQ(read_text(projects / "untitled" / "session.json"), fixture("untitled_session.json"));
  EXPECT_EQ(files_below(projects), std::vector<std::string>{"untitled/session.json"})
      << "no temporary file may stay behind";
}

TEST(SeedFirstProject, CompletesAFolderWithoutSessionButKeepsAnExistingSession) {
  TempFolder temp;
  const auto project = temp.path() / "untitled";
  std::filesystem::create_directories(project / "dornet");
  write_text(project / "dornet" / "mine.drn", "-- mine\n");
  ASSERT_TRUE(seed_first_project(temp.path()).ok());
  EXPECT_EQ(read_text(project / "dornet" / "mine.drn"), "-- mine\n");

  // Overwrites the session that the first call wrote, standing in for a user's edit that the
  // second call must leave alone.
  write_text(project / "session.json", "{\"edited\": true}");
  Result<std::string> again = seed_first_project(temp.path());
  ASSERT_FALSE(again.ok());
  // An existing session is an error and not a quiet success, so the caller can tell it from a
  // project newly made. 17 is EEXIST.
  EXPECT_EQ(again.error().message, "File exists (os error 17)");
  EXPECT_EQ(read_text(project / "session.json"), "{\"edited\": true}");
}

TEST(SeedFirstProject, ReportsTheSystemErrorWhenFoldersCannotBeMade) {
  TempFolder temp;
  // With a regular file in place of the parent, making any folder below it fails with ENOTDIR,
  // number 20.
  write_text(temp.path() / "projects", "a file where the folder should be");
  Result<std::string> seeded = seed_first_project(temp.path() / "projects");
  ASSERT_FALSE(seeded.ok());
  EXPECT_EQ(seeded.error().message, "Not a directory (os error 20)");
}

// A workspace laid out by `files` (path -> text) before the seed runs.
struct ProgramsCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  bool expect_seeded;
};

TEST(SeedExamplePrograms, SeedsOnlyWhenNoProgramExists) {
  // One visible .drn or .klx file at any depth in either folder stops the seed, even one in the
  // other language's folder. Thus an example the user deleted does not return while the other
  // remains. The extension is matched by exact case, and keltra/drn does not count because its
  // name has no dot.
  const std::vector<ProgramsCase> cases = {
      {"empty workspace", {}, true},
      {"program deep under keltra", {{"keltra/a/b/x.drn", "x"}}, false},
      {"keltra program in dornet", {{"dornet/y.klx", "y"}}, false},
      {"recall removed, reese kept", {{"keltra/reese.klx", "kept"}}, false},
      {"upper-case extension does not count", {{"dornet/notes.DRN", "n"}}, true},
      {"hidden folder is not listed", {{"keltra/.hidden/z.klx", "z"}}, true},
      {"hidden file is not listed", {{"dornet/.x.drn", "z"}}, true},
      {"other files do not count", {{"dornet/readme.txt", "r"}, {"keltra/drn", "d"}}, true},
  };
  for (const ProgramsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const auto workspace = temp.path();
    // Both folders are made in advance because the seed writes only into those that exist.
    std::filesystem::create_directories(workspace / "dornet");
    std::filesystem::create_directories(workspace / "keltra");
    for (const auto& [path, text] : c.files) write_text(workspace / path, text);
    std::vector<Path> written = seed_example_programs(workspace);
    if (c.expect_seeded) {
      EXPECT_EQ(written, (std::vector<Path>{workspace / "dornet/recall.drn",
                                            workspace / "keltra/reese.klx"}));
      EXPECT_EQ(read_text(workspace / "dornet/recall.drn"), fixture("recall.drn"));
      EXPECT_EQ(read_text(workspace / "keltra/reese.klx"), fixture("reese.klx"));
    } else {
      EXPECT_TRUE(written.empty());
      for (const auto& [path, text] : c.files) EXPECT_EQ(read_text(workspace / path), text);
      // No case supplies a recall.drn of its own, so finding one here could only mean that the
      // seed wrote it.
      EXPECT_FALSE(std::filesystem::exists(workspace / "dornet/recall.drn"));
    }
  }
}

TEST(SeedExamplePrograms, NeverReplacesWhatLiesAtTheTargetPath) {
  TempFolder temp;
  const auto workspace = temp.path();
  std::filesystem::create_directories(workspace / "dornet/recall.drn");  // a folder in the way
  std::filesystem::create_directories(workspace / "keltra");
  // A link to nothing looks absent to a check that follows links, though the name is taken. The
  // assertion below uses is_symlink, which looks at the link itself.
  std::filesystem::create_symlink("nowhere", workspace / "keltra/reese.klx");  // dangling link
  EXPECT_TRUE(seed_example_programs(workspace).empty());
  EXPECT_TRUE(std::filesystem::is_directory(workspace / "dornet/recall.drn"));
  EXPECT_TRUE(std::filesystem::is_symlink(workspace / "keltra/reese.klx"));
}

TEST(SeedExamplePrograms, WritesOneWhenTheOtherFolderIsMissing) {
  TempFolder temp;
  // Without dornet, only the program meant for keltra is written and returned; the missing folder
  // is no reason to give up on the other.
  std::filesystem::create_directories(temp.path() / "keltra");
  EXPECT_EQ(seed_example_programs(temp.path()),
            std::vector<Path>{temp.path() / "keltra/reese.klx"});
}

TEST(SeedExamplePlan, PicksTheTemplateByTheExampleSongTracks) {
  // The long plan needs both track ids, spelled exactly: "Djembe-drums" does not match. Their
  // order and further tracks such as "vox" make no difference.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{}, "short.plan"},
      {{"djembe-drums"}, "short.plan"},
      {{"old-funk-drum-loop-drums"}, "short.plan"},
      {{"Djembe-drums", "old-funk-drum-loop-drums"}, "short.plan"},
      {{"old-funk-drum-loop-drums", "vox", "djembe-drums"}, "long.plan"},
  };
  for (const auto& [ids, expected] : cases) {
    TempFolder temp;
    std::vector<Path> written = seed_example_plan(temp.path(), ids);
    // Stops before written[0] is read if the list is not the one path expected.
    ASSERT_EQ(written, std::vector<Path>{temp.path() / "plans/example.plan"}) << expected;
    EXPECT_EQ(read_text(written[0]), fixture(expected));
  }
}

TEST(SeedExamplePlan, LeavesAnExistingPlansFolderAlone) {
  TempFolder temp;
  // The folder's presence is enough, even when empty, so an example plan the user removed is not
  // put back.
  std::filesystem::create_directories(temp.path() / "plans");
  EXPECT_TRUE(seed_example_plan(temp.path(), std::vector<std::string>{}).empty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "plans"));

  TempFolder other;
  write_text(other.path() / "plans", "a file named plans");
  EXPECT_TRUE(seed_example_plan(other.path(), std::vector<std::string>{}).empty());
  EXPECT_EQ(read_text(other.path() / "plans"), "a file named plans");
}

TEST(SeedExamplePlan, TakesSessionTracks) {
  // Has an id and nothing else, which shows that the function asks no more of a session's track
  // than that.
  struct Track {
    std::string id;
  };
  TempFolder temp;
  std::vector<Track> tracks = {{"djembe-drums"}, {"old-funk-drum-loop-drums"}};
  ASSERT_EQ(seed_example_plan(temp.path(), tracks).size(), 1u);
  EXPECT_EQ(read_text(temp.path() / "plans/example.plan"), fixture("long.plan"));
}

TEST(SeedExamplePlan, FailsSilentlyInAnUnwritableProject) {
  // Root may write whatever the mode bits say, so the refusal this test needs would never come.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempFolder temp;
  ::chmod(temp.path().c_str(), 0500);
  // Mode 0500 allows listing and entering the folder but creating nothing in it, so `plans` cannot
  // be made. EXPECT rather than ASSERT lets a failure carry on to the line that restores the mode.
  EXPECT_TRUE(seed_example_plan(temp.path(), std::vector<std::string>{}).empty());
  ::chmod(temp.path().c_str(), 0700);
}

}  // namespace
}  // namespace sorvani::seed
