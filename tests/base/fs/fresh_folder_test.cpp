#include "base/fs/fresh_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::fs {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

std::set<std::string> fresh_names(const Path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The new files take the old folder's place whole; a writer that gives up
// leaves the old folder and nothing beside it.
TEST(FreshFolder, ReplacesTheWholeFolderOrLeavesItAsItWas) {
  TempFolder dir;
  const Path target = dir / "plans" / "take";
  write_text(target / "old.wav", "old");
  {
    Result<FreshFolder> given_up = FreshFolder::begin(target);
    ASSERT_TRUE(given_up) << given_up.error().message;
    write_text(given_up->path() / "half.wav", "half");
  }
  EXPECT_EQ(fresh_names(target), (std::set<std::string>{"old.wav"}));
  EXPECT_EQ(fresh_names(dir / "plans"), (std::set<std::string>{"take"}));

  Result<FreshFolder> fresh = FreshFolder::begin(target);
  ASSERT_TRUE(fresh);
  write_text(fresh->path() / "new.wav", "new");
  ASSERT_TRUE(fresh->replace_target());
  EXPECT_EQ(fresh_names(target), (std::set<std::string>{"new.wav"}));
  EXPECT_EQ(fresh_names(dir / "plans"), (std::set<std::string>{"take"}));
}

// A second writer of the same target begins only once the first is done.
TEST(FreshFolder, WritersOfOneTargetTakeTurns) {
  TempFolder dir;
  const Path target = dir / "take";
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_saw_first_done{false};
  auto first = std::make_unique<Result<FreshFolder>>(FreshFolder::begin(target));
  ASSERT_TRUE(*first);
  std::thread second([&] {
    Result<FreshFolder> mine = FreshFolder::begin(target);
    second_saw_first_done = first_done.load();
    if (mine) {
      write_text(mine->path() / "second.wav", "2");
      (void)mine->replace_target();
    }
  });
  write_text((*first)->path() / "first.wav", "1");
  ASSERT_TRUE((*first)->replace_target());
  first_done = true;
  first.reset();  // the turn ends with the writer
  second.join();
  EXPECT_TRUE(second_saw_first_done);
  EXPECT_EQ(fresh_names(target), (std::set<std::string>{"second.wav"}));
}

// What killed writers left beside their targets goes once their process
// is gone; an old folder stepped aside whose target is missing is put
// back; nothing else is touched.
TEST(FreshFolder, SweepPutsAwayOnlyWhatDeadWritersLeft) {
  TempFolder dir;
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool stays;
  };
  // No process has a number this large; process 1 always runs.
  const Case cases[] = {
      {".take.rendering-999999999-abc123", false},
      {".take.old-999999999-abc123", false},  // "take" exists: the old one goes
      {".gone.old-999999999-abc123", false},  // "gone" is missing: it comes back
      {".take.rendering-1-abc123", true},
      {".take.rendering-" + self + "-abc123", true},
      {".take.rendering-999999999-ab", true},  // not a name a writer makes
      {".take.unreadable-999999999-abc123", true},
      {"take.rendering-999999999-abc123", true},
  };
  write_text(dir / "take" / "kept.wav", "kept");
  for (const Case& c : cases) write_text(dir / c.name / "a.wav", c.name);
  const std::vector<Path> removed = sweep_abandoned_fresh_folders(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays);
  }
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(read_text(dir / "gone" / "a.wav"), ".gone.old-999999999-abc123");
  EXPECT_EQ(read_text(dir / "take" / "kept.wav"), "kept");
}

}  // namespace
}  // namespace sorvani::fs
