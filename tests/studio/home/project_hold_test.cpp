// The hold a studio keeps beside the project it has open: seen by any
// process while it lives, gone with it, never taken twice, and never
// mistaken for something else standing under its name.
#include "studio/home/project_hold.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::home {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::TempFolder;

TEST(ProjectHold, SeenWhileHeldAndGoneOnceLetGo) {
  TempFolder folder;
  const stdfs::path project = folder / "song";
  stdfs::create_directories(project);
  EXPECT_FALSE(project_holder(project).has_value());

  auto hold = hold_project(project, "/homes/studio one");
  ASSERT_TRUE(hold.ok()) << hold.error().message;
  auto holder = project_holder(project);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(holder->home, "/homes/studio one");
  EXPECT_EQ(stdfs::status(project_lock_path(project)).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);

  // A second studio on the same project does not take it from the first.
  auto second = hold_project(project, "/homes/studio two");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ErrorKind::conflict);
  EXPECT_EQ(project_holder(project)->home, "/homes/studio one");

  hold = ProjectHold();
  // The file stays behind; nobody holds it.
  EXPECT_TRUE(stdfs::exists(project_lock_path(project)));
  EXPECT_FALSE(project_holder(project).has_value());
  EXPECT_TRUE(hold_project(project, "/homes/studio two").ok());
}

TEST(ProjectHold, WhatElseStandsUnderItsNameHoldsNothing) {
  TempFolder folder;
  enum class Kind { Fifo, Folder, Link, Stale };
  struct Case {
    const char* what;
    Kind kind;
  };
  const Case cases[] = {
      {"a FIFO", Kind::Fifo},
      {"a folder", Kind::Folder},
      {"a link to a held lock", Kind::Link},
      {"text that is not a holder", Kind::Stale},
  };
  const stdfs::path held = folder / "held";
  stdfs::create_directories(held);
  auto other = hold_project(held, "/homes/other");
  ASSERT_TRUE(other.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path project = folder / c.what;
    const stdfs::path lock = project_lock_path(project);
    stdfs::create_directories(lock.parent_path());
    std::unique_ptr<sorvani::testing::Fifo> fifo;
    switch (c.kind) {
      case Kind::Fifo: fifo = std::make_unique<sorvani::testing::Fifo>(lock); break;
      case Kind::Folder: stdfs::create_directory(lock); break;
      case Kind::Link: stdfs::create_symlink(project_lock_path(held), lock); break;
      case Kind::Stale: sorvani::testing::write_text(lock, "not a holder"); break;
    }
    EXPECT_FALSE(project_holder(project).has_value());
    const bool regular = c.kind == Kind::Stale;
    EXPECT_EQ(hold_project(project, "/homes/mine").ok(), regular);
    if (fifo) EXPECT_FALSE(fifo->had_to_release()) << "the hold waited on the FIFO";
  }
}

// What the producer reads when the system refuses the hold: "in the way"
// is what stands in a place of the project's ("file P" or "folder P");
// "refusal" names the lock (<project> for the project's folder) and what
// to do.
SORVANI_TEXT_CASES(ProjectHoldRefusals, "tests/studio/home/cases/hold",
                   [](const sorvani::testing::TextCase& c) {
                     TempFolder folder;
                     const stdfs::path project = folder / "demo";
                     std::string way = c.text("in the way");
                     if (way.ends_with('\n')) way.pop_back();
                     const stdfs::path at = project / way.substr(way.find(' ') + 1);
                     stdfs::create_directories(at.parent_path());
                     if (way.starts_with("file ")) sorvani::testing::write_text(at, "in the way");
                     if (way.starts_with("folder ")) stdfs::create_directories(at / "in-the-way");
                     auto hold = hold_project(project, "/homes/mine");
                     std::string told = hold ? "held" : hold.error().message;
                     const std::string whole = project.string();
                     if (told.starts_with(whole)) told.replace(0, whole.size(), "<project>");
                     return sorvani::testing::Outputs{{"refusal", told + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::home
