// The studio's own folders resolved beneath their root: a link under one
// of the names is replaced by a real folder and nothing it points at is
// touched; a file in the way fails, named; a sweep makes nothing.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/fs/own_folder.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::fs {
namespace {

using sorvani::testing::TempFolder;
namespace stdfs = std::filesystem;

struct LinkCase {
  const char* what;
  const char* relative;  // what is asked for
  const char* link;      // which part of it is a link to the outside folder
};

TEST(OwnFolder, ALinkUnderAnyPartIsReplacedAndWhatItPointsAtStays) {
  const LinkCase cases[] = {
      {"the folder itself", ".cache", ".cache"},
      {"the inner part", ".cache/peaks", ".cache/peaks"},
      {"the outer part", ".cache/peaks", ".cache"},
      {"a dangling link", ".cache/audio", ".cache"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root, outside;
    sorvani::testing::write_text(outside / "peaks" / "mine.json", "the producer's");
    stdfs::create_directories(root.path() / stdfs::path(c.link).parent_path());
    const stdfs::path target = std::string(c.what) == "a dangling link" ? outside / "gone" : outside.path();
    stdfs::create_directory_symlink(target, root / c.link);

    for (const WhenMissing missing : {WhenMissing::skip, WhenMissing::make}) {
      auto owned = own_folder(root.path(), c.relative, missing);
      // A sweep finds the replaced folder empty; the parts below it are not made.
      if (missing == WhenMissing::skip && std::string(c.link) != c.relative) {
        ASSERT_FALSE(owned);
        EXPECT_EQ(owned.error().kind, ErrorKind::not_found);
        continue;
      }
      ASSERT_TRUE(owned) << owned.error().message;
      EXPECT_EQ(*owned, root / c.relative);
    }
    for (stdfs::path at = root / c.relative; at != root.path(); at = at.parent_path()) {
      EXPECT_EQ(stdfs::symlink_status(at).type(), stdfs::file_type::directory) << at;
    }
    EXPECT_EQ(sorvani::testing::read_text(outside / "peaks" / "mine.json"), "the producer's");
    EXPECT_FALSE(stdfs::exists(outside / "gone"));
  }
}

TEST(OwnFolder, AMissingFolderIsMadeForAWriterOnlyAndTheRootMayBeALink) {
  TempFolder place;
  stdfs::create_directories(place / "real");
  stdfs::create_directory_symlink(place / "real", place / "project");
  auto swept = own_folder(place / "project", "bounces/plans", WhenMissing::skip);
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(stdfs::exists(place / "real" / "bounces"));
  auto made = own_folder(place / "project", "bounces/plans");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(stdfs::is_directory(place / "real" / "bounces" / "plans"));
}

TEST(OwnFolder, AFileInTheWayFailsNamedWithWhatToDo) {
  TempFolder root;
  sorvani::testing::write_text(root / "bounces" / "plans", "in the way");
  for (const WhenMissing missing : {WhenMissing::skip, WhenMissing::make}) {
    auto owned = own_folder(root.path(), "bounces/plans/quick", missing);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().message,
              save_failure({}, root / "bounces" / "plans", os_error(ENOTDIR), FileUse::write).message);
  }
  EXPECT_EQ(sorvani::testing::read_text(root / "bounces" / "plans"), "in the way");
}

}  // namespace
}  // namespace sorvani::fs
