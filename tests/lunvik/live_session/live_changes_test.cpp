// The change watch and the notices: what publish_live_change and
// spawn_live_notice tell, and hosting over the peer transport, on a real
// studio.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "lunvik/peer/peer_state.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"

namespace sorvani::live_session {
namespace {

using sorvani::testing::TestStudio;

// The studio events that arrive within a few seconds, until `count` came.
std::vector<std::string> changes_events(TestStudio& studio, std::size_t count) {
  std::vector<std::string> events;
  // Polls for about three seconds at most. A round takes whatever has arrived, so the result can
  // hold more than `count`; after a timeout it holds fewer, and the caller's comparison fails.
  for (int i = 0; i < 300 && events.size() < count; ++i) {
    for (std::string& event : studio.take_events()) events.push_back(std::move(event));
    if (events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return events;
}

std::string session_status(TestStudio& studio) {
  LiveReadGuard held = live_state(studio.state()).live.read_blocking();
  // The placeholder tells a missing session from one whose status is empty.
  return held->has_value() ? (*held)->status : "<no session>";
}

TEST(LiveChanges, APublishedChangeWakesWaitersAndTellsTheBrowsersEitherWay) {
  TestStudio studio;
  LiveState& live = live_state(studio.state());
  // Nobody waits: the value is not stored, the browsers still hear of it.
  publish_live_change(studio.state(), 3);
  EXPECT_EQ(live.changes.borrow(), 0u);
  // Takes both events of the first publication off the queue before the second one.
  EXPECT_EQ(changes_events(studio, 2),
            (std::vector<std::string>{R"({"kind":"live"})", R"({"kind":"set"})"}));
  async::WatchReceiver<std::uint64_t> waiting = live.changes.subscribe();
  // The receiver exists by now, so this value is stored, unlike the 3 before it.
  publish_live_change(studio.state(), 4);
  EXPECT_TRUE(waiting.has_changed());
  EXPECT_EQ(waiting.borrow_and_update(), 4u);
}

TEST(LiveChanges, ANoticeSetsTheStatusOfAHeldSessionOnly) {
  TestStudio studio;
  spawn_live_notice(studio.shared_state(), "fetching kick.wav (1/2, 1.0 MB)");
  // The notice runs on its own after the call returns. Waiting for its event first makes sure it
  // is done before the status is read.
  EXPECT_EQ(changes_events(studio, 1), (std::vector<std::string>{R"({"kind":"live"})"}));
  EXPECT_EQ(session_status(studio), "<no session>");
  {
    LiveWriteGuard held = live_state(studio.state()).live.write_blocking();
    // A default session is enough here: a notice needs no listener and no open set.
    held->emplace();
    (*held)->status = "joined; fetching the set";
  }
  spawn_live_notice(studio.shared_state(), "following the master: 4 entries");
  EXPECT_EQ(changes_events(studio, 1), (std::vector<std::string>{R"({"kind":"live"})"}));
  EXPECT_EQ(session_status(studio), "following the master: 4 entries");
  EXPECT_EQ(live_state(studio.state()).changes.borrow(), 0u);  // a notice is no change
}

TEST(LiveChanges, HostingOverThePeerTransportNamesTheEndpointsId) {
  // Declared outside the inner block, so the folder outlives the studio that publishes into it.
  sorvani::testing::TempFolder directory;
  ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
  ::setenv("SORVANI_P2P_DIRECTORY", directory.path().c_str(), 1);
  {
    // Made after both variables are set and destroyed before they are removed, so the studio has
    // them for its whole life.
    TestStudio studio;
    ASSERT_TRUE(studio.state().subsystems.get<live::SetStore>().create_blocking("dusk").ok());
    // The body names no address, and that is what selects the peer transport. Its name is blank,
    // so the host falls back to "master".
    const auto reply = sorvani::testing::call(studio.port(), "POST", "/api/app/live/host",
                                              sorvani::testing::json_headers(), R"({"name": "  "})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json::Value view = json::parse_value(reply.body).value();
    const std::string addr = view.find("addr")->as_string();
    // The id is 32 bytes in lowercase hex, two digits to a byte, and takes the place of an address
    // and port.
    EXPECT_EQ(addr.size(), 64u);
    EXPECT_EQ(addr.find_first_not_of("0123456789abcdef"), std::string::npos) << addr;
    EXPECT_EQ(view.find("status")->as_string(),
              "hosting over the internet (friends join with an invite)");
    EXPECT_EQ(view.find("me")->as_string(), "master");
    // The endpoint published itself where the studios of this machine look.
    EXPECT_FALSE(std::filesystem::is_empty(directory.path()));
  }
  ::unsetenv("SORVANI_P2P_ADDR");
  ::unsetenv("SORVANI_P2P_DIRECTORY");
}

}  // namespace
}  // namespace sorvani::live_session
