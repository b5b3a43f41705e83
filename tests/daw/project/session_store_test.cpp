// The open project is a value: a copy of it, or a snapshot taken from the
// store, is the caller's own, though the session sits behind a pointer.

#include "daw/project/session_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "base/async/runtime.h"
#include "daw/project/session_file.h"
#include "daw/project/stored.h"
#include "project_test_support.h"

namespace sorvani::project {

using boost::asio::awaitable;

TEST(OpenProject, CopiesAndMovesLeaveEachProjectItsOwnSession) {
  Project original{"demo", "/projects/demo", testing::make_session()};

  Project copy = original;
  copy.session->tracks[0].name = "changed by the copy";
  EXPECT_EQ(original.session->tracks[0].name, "kick");

  Project assigned{"other", "/projects/other", {}};
  assigned = original;
  assigned.session->tempo = 90.0;
  EXPECT_EQ(original.session->tempo, testing::make_session().tempo);
  original.session->tracks.clear();
  EXPECT_EQ(assigned.session->tracks.size(), 2u) << "an assigned copy is no view of its source";

  // A project moved from still holds a session, which can be given a new one.
  Project moved = std::move(copy);
  EXPECT_EQ(moved.session->tracks[0].name, "changed by the copy");
  *copy.session = testing::make_session("again");
  EXPECT_EQ(copy.session->name, "again");
  EXPECT_EQ(moved.session->name, "demo");

  EXPECT_TRUE(Project{}.session->tracks.empty()) << "a project made empty holds an empty session";
}

// A snapshot is changed by its reader, then the open session by the store.
awaitable<bool> change_beside_a_snapshot(SessionStore& store) {
  std::optional<Project> before = co_await store.snapshot();
  before->session->tracks[0].name = "changed by the reader";

  SessionChange rename = [](Session& open) {
    open.tracks[0].name = "renamed";
    return ok_status();
  };
  Stored stored = co_await store.update(std::move(rename));
  EXPECT_TRUE(stored.ok()) << (stored.failure ? stored.failure->message : "");

  std::optional<Project> after = co_await store.snapshot();
  EXPECT_EQ(after->session->tracks[0].name, "renamed");
  EXPECT_EQ(before->session->tracks[0].name, "changed by the reader");
  {
    auto open = co_await store.read();
    EXPECT_EQ((*open)->session->tracks[0].name, "renamed");
  }
  co_return true;
}

TEST(OpenProject, ASnapshotIsACopyThatLaterChangesDoNotReach) {
  testing::TempFolder folder;
  SessionStore store({}, Project{"demo", folder.path(), testing::make_session()});
  async::Runtime runtime({.worker_threads = 1});

  // Bound rather than wrapped in a lambda, so the coroutine frame the
  // runtime makes for it names only types with linkage.
  auto outcome = runtime.block_on(std::bind_front(&change_beside_a_snapshot, std::ref(store)));
  ASSERT_TRUE(outcome.ok());

  auto saved = load_session(folder.path());
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(saved->tracks[0].name, "renamed");
}

}  // namespace sorvani::project
