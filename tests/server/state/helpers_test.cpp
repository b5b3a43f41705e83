// The handler helpers: the token check in all its header and query forms,
// the file-name guard, the error summary and studio events.

#include <gtest/gtest.h>

#include "records/session.h"
#include "server/state/helpers.h"
#include "server/state/snapshot.h"
#include "state_fixture.h"

namespace sorvani::server {
namespace {

using testing::StateFixture;

// One request's credentials and the verdict expected. An empty optional means the header or query
// is not sent at all, which is a different case from one sent with nothing in it.
struct TokenCase {
  const char* what;
  std::optional<std::string> authorization;
  std::optional<std::string> query;
  bool accepted;
};

TEST(CheckBearerToken, HeaderAndQueryForms) {
  StateFixture f;
  const std::string token(testing::kToken);
  std::string wrong = token;
  // Changes one byte to a value that is sure to differ, and keeps the length, so a check that
  // compared only lengths or beginnings would be caught.
  wrong[5] = wrong[5] == 'x' ? 'y' : 'x';
  // The cases fix which source decides. A header with another scheme or with non-ASCII bytes
  // counts as absent and leaves the decision to the query, while a well-formed header with a wrong
  // token is final.
  const TokenCase cases[] = {
      {"header", "Bearer " + token, std::nullopt, true},
      {"header with trailing spaces", "Bearer " + token + "   ", std::nullopt, true},
      {"header with a leading tab", "Bearer \t" + token, std::nullopt, true},
      {"no header", std::nullopt, std::nullopt, false},
      {"scheme only", "Bearer ", std::nullopt, false},
      {"lower-case scheme", "bearer " + token, std::nullopt, false},
      {"lower-case scheme, token in query", "bearer " + token, token, true},
      {"query only", std::nullopt, token, true},
      {"non-ASCII header ignored, query used", "Bearer " + token + "\xc3\xa9", token, true},
      {"non-ASCII header, no query", "Bearer " + token + "\xc3\xa9", std::nullopt, false},
      {"one wrong byte", "Bearer " + wrong, std::nullopt, false},
      {"prefix of the token", "Bearer " + token.substr(0, token.size() - 1), std::nullopt, false},
      {"token and more", "Bearer " + token + "x", std::nullopt, false},
      // A usable header decides: a wrong one is not rescued by the query.
      {"wrong header, right query", "Bearer " + wrong, token, false},
      {"empty query", std::nullopt, std::string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::Headers headers;
    if (c.authorization) headers.add("Authorization", *c.authorization);
    std::optional<std::string_view> query;
    // The view points into the case itself, which outlives the call.
    if (c.query) query = *c.query;
    EXPECT_EQ(check_bearer_token(f.state(), headers, query), c.accepted);
  }
}

// An app state made without a kernel has no pairing token to compare with. The header here has a
// scheme and no token, and the query is an empty view, so a check that took "nothing expected" and
// "nothing given" for a match would fail this test.
TEST(CheckBearerToken, NoKernelStateLetsNothingIn) {
  AppStateOptions options;
  options.home = "/nowhere";
  auto state = make_app_state(std::move(options));
  http::Headers headers;
  headers.add("Authorization", "Bearer ");
  EXPECT_FALSE(check_bearer_token(*state, headers, std::string_view()));
}

// Dots are allowed inside a name, even two in a row as in "a..b.wav", but not at its start, which
// rules out both hidden files and "..". Separators of either kind, spaces and non-ASCII bytes are
// refused.
TEST(IsSafeFileName, PlainNamesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"master.wav", true}, {"a..b.wav", true}, {"r12", true}, {"x_y-z", true},
      {"", false}, {".hidden", false}, {"..", false}, {"a/b", false}, {"a\\b", false},
      {"a b", false}, {"\xc3\xa9t\xc3\xa9.wav", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_file_name(name), safe) << name;
  // The length is given because a plain C string would end at the NUL, and the test would then ask
  // about "a", a good name.
  EXPECT_FALSE(is_safe_file_name(std::string_view("a\0b", 3)));
}

TEST(JoinDisplayList, ErrorsOnlyInOrder) {
  std::vector<Diagnostic> diagnostics{
      {Severity::error, "rule:a", "no floor", "declare one", 3, 1},
      {Severity::warning, "rule:b", "unused", "remove it", 4, 1},
  };
  EXPECT_EQ(join_display_list(diagnostics), "line 3: no floor (declare one)");
  diagnostics.push_back({Severity::error, "rule:c", "bad", "fix", 9, 2});
  EXPECT_EQ(join_display_list(diagnostics),
            "line 3: no floor (declare one); line 9: bad (fix)");
  EXPECT_EQ(join_display_list({}), "");
}

TEST(BroadcastEvent, ReachesSubscribersAsAppMessagesWithSortedKeys) {
  StateFixture f;
  // Subscribing comes first, since a receiver gets only what is broadcast after it was made.
  auto receiver = kernel::subscribe_events(f.kernel());
  // The members are given with "state" before "revision"; the expected text has them in key order,
  // with the kind among them.
  broadcast_event(f.state(), studio_event("render", {{"state", "started"}, {"revision", "r3"}}));
  auto got = receiver.try_recv();
  // try_recv does not wait, so the event has to be in the receiver's queue by the time
  // broadcast_event returns.
  ASSERT_EQ(got.status, async::RecvStatus::value);
  const auto* app = std::get_if<kernel::AppMessage>(&*got.value);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(json::write_value_compact(app->event),
            R"({"kind":"render","revision":"r3","state":"started"})");
}

// Both calls only have to return quietly: the first state has no kernel to publish through, the
// second has one that nobody listens to. The late subscriber then shows that the event was not
// kept for whoever comes next.
TEST(BroadcastEvent, WithoutKernelOrListenersIsDropped) {
  AppStateOptions options;
  auto bare = make_app_state(std::move(options));
  broadcast_event(*bare, studio_event("session"));
  StateFixture f;
  broadcast_event(f.state(), studio_event("session"));  // nobody subscribed
  auto late = kernel::subscribe_events(f.kernel());
  EXPECT_EQ(late.try_recv().status, async::RecvStatus::empty);
}

TEST(SnapshotOpenProject, CopiesFolderAndSessionOrGivesNone) {
  StateFixture f;
  // Two layers are opened here: value() unwraps the result of running the coroutine, and
  // has_value() asks the optional inside it. Having no project open is an empty answer, not an
  // error.
  EXPECT_FALSE(f.run([&] { return snapshot_open_project(f.state()); }).value().has_value());

  Session session;
  session.name = "demo";
  Track kick;
  kick.id = "t1";
  kick.name = "Kick";
  session.tracks.push_back(kick);
  f.open_directly("demo", session);

  // The same call after a project is open now gives the folder and a session of its own, which the
  // test then edits to see whether the open one changes with it.
  auto snapshot = f.run([&] { return snapshot_open_project(f.state()); });
  ASSERT_TRUE(snapshot.ok());
  ASSERT_TRUE(snapshot->has_value());
  EXPECT_EQ((*snapshot)->dir, f.projects() / "demo");
  ASSERT_EQ((*snapshot)->session->tracks.size(), 1u);
  (*snapshot)->session->tracks[0].name = "changed";
  // The copy shares nothing, and the lock is free again.
  EXPECT_EQ(f.open_session()->tracks[0].name, "Kick");
}

}  // namespace
}  // namespace sorvani::server
