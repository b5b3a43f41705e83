// The FL link against the fake controller script over real loopback
// sockets: what arrives, which script holds the slot, and how a script
// that stops reading or goes away empties it.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "fake_script.h"
#include "integrations/fl_link/link.h"

namespace sorvani::fl_link {
namespace {

using testing::FakeScript;
using testing::eventually;

// A link with its listener on an ephemeral loopback port.
class FlLinkTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, and port_ keeps the one it picked for the scripts to
  // dial.
  void listen(LinkOptions options = {}) {
    link_ = make_fl_link(options);
    auto bound = start_fl_link(runtime_.executor(), link_, "127.0.0.1", 0, "127.0.0.1:0");
    ASSERT_TRUE(bound.has_value());
    port_ = *bound;
  }
  // On the runtime's workers, as the routes call them.
  template <class T>
  auto on_workers(boost::asio::awaitable<T> work) {
    // The work is spawned on the runtime's executor while the test's thread blocks until it ends,
    // so the tests can be written as plain sequential calls.
    return runtime_.block_on([&] {
      return boost::asio::co_spawn(runtime_.executor(), std::move(work),
                                   boost::asio::use_awaitable);
    });
  }
  // Two layers of outcome: a failure to run the coroutine at all fails the test here, while the
  // returned optional is the link's own answer, empty when the command was sent.
  std::optional<FlSendError> send(const Command& command) {
    auto sent = on_workers(send_fl_command(*link_, command));
    EXPECT_TRUE(sent.ok()) << sent.error().one_line();
    return sent.ok() ? std::move(sent).value() : std::nullopt;
  }
  bool connected() {
    auto answer = on_workers(script_connected(*link_));
    return answer.ok() && answer.value();
  }

  // Declared before link_ and so destroyed after it: the fixture lets go of the link while the
  // runtime still exists.
  async::Runtime runtime_{async::RuntimeOptions{2, 2}};
  std::shared_ptr<FlLink> link_;
  std::uint16_t port_ = 0;
};

const Command kStart = TransportCommand{TransportAction::start};
const Command kVolume = MixerSetCommand{3, MixerParam::volume, 0.8};
const Command kJump = PatternJumpCommand{12};

TEST_F(FlLinkTest, WithoutAScriptNothingIsConnectedAndSendsFail) {
  listen();
  EXPECT_FALSE(connected());
  auto failed = send(kStart);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->kind, SendFailure::not_connected);
  EXPECT_EQ(failed->message, "no FL script is connected");
}

TEST_F(FlLinkTest, ALinkWithoutAListenerStaysEmpty) {
  link_ = make_fl_link();
  EXPECT_FALSE(connected());
  EXPECT_EQ(send(kJump)->message, "no FL script is connected");
}

TEST_F(FlLinkTest, CommandsArriveAsExactLinesInOrder) {
  listen();
  FakeScript script(port_);
  // The script says it is connected as soon as its own side is, which can be before the link has
  // put it in the slot. Sending without this wait could meet an empty slot.
  ASSERT_TRUE(eventually([&] { return connected(); }));
  for (const Command& command : {kStart, kVolume, kJump}) EXPECT_FALSE(send(command).has_value());
  const std::string expected =
      "{\"cmd\":\"transport\",\"action\":\"start\"}\n"
      "{\"cmd\":\"mixer_set\",\"track\":3,\"param\":\"volume\",\"value\":0.8}\n"
      "{\"cmd\":\"pattern_jump\",\"index\":12}\n";
  EXPECT_EQ(script.received_at_least(expected.size()), expected);
}

TEST_F(FlLinkTest, ASecondScriptTakesTheSlotAndTheFirstIsClosed) {
  listen();
  FakeScript first(port_);
  // The first script must hold the slot before the second one dials, or it would not be clear
  // which of them is the newer.
  ASSERT_TRUE(eventually([&] { return connected(); }));
  EXPECT_FALSE(send(kStart).has_value());
  FakeScript second(port_);
  EXPECT_TRUE(first.wait_for("ended")) << "the studio closes the older script";
  // Asked once, without polling: by the time the older script has seen its connection close, the
  // newer one must already hold the slot.
  EXPECT_TRUE(connected());
  EXPECT_FALSE(send(kJump).has_value());
  EXPECT_EQ(second.received_at_least(1), "{\"cmd\":\"pattern_jump\",\"index\":12}\n");
  // The start command went out before the change and the jump after it, so each script must hold
  // exactly one line and neither may hold the other's.
  EXPECT_EQ(first.received(), "{\"cmd\":\"transport\",\"action\":\"start\"}\n");
}

TEST_F(FlLinkTest, AScriptThatClosesEmptiesTheSlot) {
  listen();
  FakeScript script(port_);
  ASSERT_TRUE(eventually([&] { return connected(); }));
  ASSERT_TRUE(script.command("close", "closed"));
  // Polled, because the link notices the closed connection in its own time and not when the script
  // answers.
  EXPECT_TRUE(eventually([&] { return !connected(); }));
  EXPECT_EQ(send(kStart)->message, "no FL script is connected");
}

// A script that stops reading: the studio's writes back up until one runs
// past the limit, which closes the connection like a failed write.
TEST_F(FlLinkTest, AStalledScriptMakesASendFailWithinItsLimit) {
  // A short limit keeps the test quick, and the same 300 ms must appear in the message checked
  // below.
  listen(LinkOptions{std::chrono::milliseconds(300)});
  FakeScript script(port_, {.receive_buffer = 2048});
  ASSERT_TRUE(eventually([&] { return connected(); }));
  ASSERT_TRUE(script.command("stall", "stalled"));
  // Bounded: far more lines than the two sides' buffers can hold.
  auto until_one_fails = [](FlLink& link) -> boost::asio::awaitable<std::optional<FlSendError>> {
    // One volume line is 59 bytes with its newline, so the loop offers up to 11.8 million bytes
    // before it gives up. The link comes in as a parameter because a coroutine keeps its
    // parameters in its frame, which a lambda's captures are not part of.
    for (int sent = 0; sent < 200000; ++sent) {
      std::optional<FlSendError> failed = co_await send_fl_command(link, kVolume);
      if (failed) co_return failed;
    }
    // Empty means that every send went through, which the test reports as writes that never backed
    // up.
    co_return std::nullopt;
  };
  auto sent = on_workers(until_one_fails(*link_));
  ASSERT_TRUE(sent.ok()) << sent.error().one_line();
  std::optional<FlSendError> failed = std::move(sent).value();
  ASSERT_TRUE(failed.has_value()) << "the writes never backed up";
  EXPECT_EQ(failed->kind, SendFailure::write_failed);
  EXPECT_EQ(failed->message,
            "could not write to the connected script: timed out after 300 ms (the script is not "
            "reading)");
  // Not polled either: the slot must be empty by the time the failed send has returned.
  EXPECT_FALSE(connected());
  EXPECT_EQ(send(kStart)->message, "no FL script is connected");
}

TEST_F(FlLinkTest, ATakenPortLeavesTheLinkEmpty) {
  boost::asio::io_context context;
  // This constructor opens, binds and listens, so the port stays taken for as long as `holder`
  // lives. The context never has to run, since nothing is accepted.
  boost::asio::ip::tcp::acceptor holder(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  link_ = make_fl_link();
  const auto taken = holder.local_endpoint().port();
  EXPECT_FALSE(start_fl_link(runtime_.executor(), link_, "127.0.0.1", taken, "held").has_value());
  EXPECT_FALSE(connected());
}

}  // namespace
}  // namespace sorvani::fl_link
