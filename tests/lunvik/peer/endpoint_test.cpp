// The studio's endpoint and serving, two studios' worth on 127.0.0.1: the
// bind, the connection to a master, admission and the HTTP exchanges on
// peer streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/async/runtime.h"
#include "base/discovery/discovery.h"
#include "base/http/router.h"
#include "base/p2p/address.h"
#include "base/p2p/transport.h"
#include "lunvik/peer/endpoint.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/node_key.h"
#include "lunvik/peer/peer_state.h"
#include "support/http_client.h"
#include "support/temp_folder.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using net::awaitable;
// Makes a co_await yield the error code as part of a tuple instead of throwing, so a failed read
// or write can be checked as an ordinary value.
constexpr auto kEndpointTestTuple = net::as_tuple(net::use_awaitable);

// GoogleTest's ASSERT macros leave with a plain `return`, which a coroutine may not contain, so
// this one records the failure and uses co_return. It fits only coroutines that return nothing.
// `message` is evaluated only on the failing path, which is why callers can pass `x.error()`
// there. It ends just the coroutine: the checks after block_on still run.
#define ENDPOINT_TEST_CO_ASSERT(condition, message)             \
  do {                                                         \
    if (!(condition)) {                                        \
      ADD_FAILURE() << "expected: " #condition " " << message; \
      co_return;                                               \
    }                                                          \
  } while (0)

// Suspends the calling coroutine on a timer rather than blocking a runtime thread, so the polling
// loops below leave the thread free for the work they wait for. The result of the wait is dropped.
awaitable<void> endpoint_test_sleep(std::chrono::milliseconds ms) {
  net::steady_timer timer(co_await net::this_coro::executor);
  timer.expires_after(ms);
  co_await timer.async_wait(kEndpointTestTuple);
}

struct EndpointTestReply {
  int status = -1;  // -1: the exchange failed, `body` says how
  std::string body;
};

// One HTTP/1.1 exchange on the stream, as a guest sends it.
awaitable<EndpointTestReply> endpoint_test_exchange(p2p::PeerStream& stream,
                                                    boost::beast::flat_buffer& buffer,
                                                    bhttp::verb verb, std::string target) {
  // 11 is HTTP/1.1, where a connection persists by default; the tests use this to send two
  // requests in a row on one stream.
  bhttp::request<bhttp::string_body> request(verb, target, 11);
  request.set(bhttp::field::host, "master");
  // Sets the framing from the body: an empty POST gets a Content-Length of 0, an empty GET gets
  // none.
  request.prepare_payload();
  auto [wec, n] = co_await bhttp::async_write(stream, request, kEndpointTestTuple);
  if (wec) co_return EndpointTestReply{-1, wec.message()};
  bhttp::response<bhttp::string_body> response;
  // The read may take in bytes past the end of this response and leaves them in `buffer`. That is
  // why the buffer belongs to the caller: successive exchanges on one stream must share it, and
  // two streams must not.
  auto [rec, m] = co_await bhttp::async_read(stream, buffer, response, kEndpointTestTuple);
  if (rec) co_return EndpointTestReply{-1, rec.message()};
  co_return EndpointTestReply{static_cast<int>(response.result_int()), response.body()};
}

// Runs studios as bare peer states on one shared runtime. The address setting lives in the process
// environment, so SetUp and TearDown put it in place and clear it around each test, and a test may
// change it in between.
class PeerEndpointTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so several studios can bind side by side. The
  // relay-only variable is cleared so that a value inherited from the shell cannot decide the
  // outcome.
  void SetUp() override {
    ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
    ::unsetenv("SORVANI_P2P_RELAY_ONLY");
  }
  void TearDown() override {
    ::unsetenv("SORVANI_P2P_ADDR");
    ::unsetenv("SORVANI_P2P_RELAY_ONLY");
    // TearDown is no coroutine and cannot await the lock, so it only tries it. A state whose lock
    // is taken, or which holds no endpoint, is passed over.
    for (auto& state : states) {
      auto cell = state->endpoint.try_lock();
      if (cell && **cell) (**cell)->close();
    }
  }

  // The state is also kept in `states`, so it lives until the fixture goes even when the test
  // drops its own pointer. A test that needs to be the last owner has to erase it from there.
  std::shared_ptr<PeerState> studio(const testing::TempFolder& home) {
    auto state = std::make_shared<PeerState>();
    state->home = home.path();
    state->executor = runtime.executor();
    states.push_back(state);
    return state;
  }

  // A master that hosts a set: /peer/clock answers at once, /peer/wait
  // only once /peer/release was asked.
  std::shared_ptr<PeerState> hosting_master(const testing::TempFolder& home) {
    auto state = studio(home);
    // This answer is what admits guests. A studio without the hook closes their connection, as
    // AStudioHostingNothingClosesWithNoLiveSetHere checks.
    state->hooks.hosts_live_set = []() -> awaitable<bool> { co_return true; };
    // The handlers capture this copy of the shared pointer, not the fixture, so the flag stays
    // alive for as long as a handler can still run.
    auto released = released_;
    // Each call of the hook builds a new router, so the flag must be shared: a release asked
    // through one router has to reach a wait running in another.
    state->hooks.peer_router = [released] {
      auto router = std::make_shared<http::Router>();
      router->get("/peer/clock", http::open_access(http::Endpoint(
                                     [](http::Request&) -> awaitable<http::Response> {
                                       co_return http::json_reply("{\"ms\":1}");
                                     })));
      router->get("/peer/wait", http::open_access(http::Endpoint(
                                    [released](http::Request&) -> awaitable<http::Response> {
                                      // Polls at most 500 times, 10 ms apart, so about 5 s. A
                                      // release that never comes then shows up as the "gave up"
                                      // reply rather than as a hung test.
                                      for (int i = 0; i < 500 && !*released; ++i) {
                                        co_await endpoint_test_sleep(std::chrono::milliseconds(10));
                                      }
                                      co_return http::json_reply(*released ? "\"released\""
                                                                           : "\"gave up\"");
                                    })));
      router->post("/peer/release", http::open_access(http::Endpoint(
                                        [released](http::Request&) -> awaitable<http::Response> {
                                          *released = true;
                                          co_return http::json_reply("true");
                                        })));
      return std::shared_ptr<const http::Router>(router);
    };
    return state;
  }

  // A guest that finds `master` at its bound address.
  std::shared_ptr<PeerState> guest_of(const testing::TempFolder& home,
                                      std::shared_ptr<PeerState> master) {
    // The hook below holds `master` by shared pointer, so a guest made here keeps its master
    // alive. Tests that check the master's release build their guest with studio() instead.
    auto state = studio(home);
    // The peer id is ignored: every lookup leads to the one master. Binding inside the lookup does
    // no harm when the master is already bound, because a repeated bind returns the same endpoint.
    state->hooks.find_addresses =
        [master](const p2p::PeerId&) -> awaitable<Result<std::vector<std::string>>> {
      auto endpoint = co_await bind_peer_endpoint(master);
      if (!endpoint.ok()) co_return std::move(endpoint).error();
      co_return std::vector<std::string>{(*endpoint)->local_address()};
    };
    return state;
  }

  // Declared before `states`, and so destroyed after them: the states hold this runtime's executor
  // and go while it still exists.
  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  std::vector<std::shared_ptr<PeerState>> states;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PeerEndpointTest, OneEndpointPerStudioWithTheKeyFilesId) {
  testing::TempFolder home;
  auto state = studio(home);
  // Counts the on_bound calls. Two binds must leave it at 1, since the second call finds the
  // endpoint already there.
  int told = 0;
  state->hooks.on_bound = [&told](const p2p::PeerTransport&) { ++told; };
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto first = co_await bind_peer_endpoint(state);
    ENDPOINT_TEST_CO_ASSERT(first.ok(), first.error().one_line());
    auto second = co_await bind_peer_endpoint(state);
    ENDPOINT_TEST_CO_ASSERT(second.ok(), second.error().one_line());
    // Compares the pointers, so an equal but separate endpoint would fail.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ((*first)->id(), load_node_key(home.path()).id);
    // rfind with position 0 tests for a prefix. Only the host can be compared, as the system chose
    // the port.
    EXPECT_EQ((*first)->local_address().rfind("127.0.0.1:", 0), 0u);
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
  EXPECT_EQ(told, 1);
}

// Only exactly "1" asks for relays, which this build has none of.
TEST_F(PeerEndpointTest, RelayOnlyModeFailsAtOnceAndOnlyForExactlyOne) {
  // Each pair is a value of the variable and whether the bind should succeed with it. Near misses
  // such as "01", " 1" and "1 " must bind, so the value is neither trimmed nor read as a number.
  const std::vector<std::pair<std::string, bool>> values = {
      {"1", false}, {"", true}, {"true", true}, {"0", true}, {"01", true}, {" 1", true}, {"1 ", true}};
  for (const auto& [value, binds] : values) {
    // Every value gets a fresh home and state. A state keeps its endpoint once bound, so with a
    // shared one the values after the first success would be answered by that endpoint without
    // being tested.
    testing::TempFolder home;
    auto state = studio(home);
    ::setenv("SORVANI_P2P_RELAY_ONLY", value.c_str(), 1);
    auto done = runtime.block_on([&]() -> awaitable<void> {
      auto bound = co_await bind_peer_endpoint(state);
      EXPECT_EQ(bound.ok(), binds) << "SORVANI_P2P_RELAY_ONLY=\"" << value << "\"";
      if (!bound.ok()) {
        // The whole text is compared, prefix and reason, so a bind that failed for some other
        // cause does not pass.
        EXPECT_EQ(bound.error().message,
                  std::string(kEndpointFailurePrefix) + std::string(kRelayOnlyUnavailable));
      }
    });
    ASSERT_TRUE(done.ok());
  }
}

// The node key is the studio's identity whatever the transport: a bind
// that relay-only mode refuses has still made the key, or kept a file that
// holds none aside and replaced it.
TEST_F(PeerEndpointTest, RelayOnlyModeLoadsTheNodeKeyBeforeItRefuses) {
  // One starting condition of the key file; `what` names it in failure messages.
  struct KeyCase {
    const char* what;
    std::optional<std::string> key_file;  // none: no file
  };
  const KeyCase cases[] = {{"no key file", std::nullopt}, {"a key file that holds no key", "not a key\n"}};
  for (const KeyCase& c : cases) {
    testing::TempFolder home;
    const auto key_path = node_key_path(home.path());
    if (c.key_file) {
      // An ofstream does not create folders, so the key's folder has to exist before the file is
      // written.
      std::filesystem::create_directories(key_path.parent_path());
      // The temporary stream is closed at the end of this statement, so the text is in the file
      // before the bind looks at it.
      std::ofstream(key_path) << *c.key_file;
    }
    auto state = studio(home);
    ::setenv("SORVANI_P2P_RELAY_ONLY", "1", 1);
    auto done = runtime.block_on([&]() -> awaitable<void> {
      auto bound = co_await bind_peer_endpoint(state);
      EXPECT_FALSE(bound.ok()) << c.what;
    });
    ASSERT_TRUE(done.ok());
    std::ifstream made(key_path);
    std::string text((std::istreambuf_iterator<char>(made)), {});
    // The unusable text is 10 characters long, so a length of 64 also shows that the old content
    // was replaced rather than left or added to.
    EXPECT_EQ(text.size(), 64u) << c.what << ": the key is made";
    if (c.key_file) {
      // The rejected file must survive beside the new key with its content unchanged.
      std::ifstream kept(key_path.parent_path() / "p2p.key.bad");
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), *c.key_file) << c.what;
    }
  }
}

TEST_F(PeerEndpointTest, AFailedBindBindsNothingAndTheNextCallTriesAgain) {
  testing::TempFolder home;
  auto state = studio(home);
  // Must end at 1: the failed bind may not report an endpoint, and the later success must report
  // it once.
  int told = 0;
  state->hooks.on_bound = [&told](const p2p::PeerTransport&) { ++told; };
  auto done = runtime.block_on([&]() -> awaitable<void> {
    ::setenv("SORVANI_P2P_ADDR", "nowhere:7790", 1);
    auto failed = co_await bind_peer_endpoint(state);
    ENDPOINT_TEST_CO_ASSERT(!failed.ok(), "");
    // Only the prefix is fixed; what follows it describes the particular failure.
    EXPECT_EQ(failed.error().message.rfind(kEndpointFailurePrefix, 0), 0u) << failed.error().message;
    ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
    // Uses the same state on purpose: the earlier failure must not be remembered as the studio's
    // endpoint.
    auto bound = co_await bind_peer_endpoint(state);
    EXPECT_TRUE(bound.ok());
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
  EXPECT_EQ(told, 1);
}

// Holds one stream in a request that cannot finish until another stream of the same connection has
// been served. If streams were served one after the other, /peer/wait would block the release it
// waits for and end in "gave up".
TEST_F(PeerEndpointTest, StreamsOfOneConnectionAreServedIndependently) {
  testing::TempFolder master_home, guest_home;
  auto master = hosting_master(master_home);
  auto guest = guest_of(guest_home, master);
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto endpoint = co_await bind_peer_endpoint(master);
    ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
    auto connection =
        co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    auto again =
        co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(again.ok(), again.error().one_line());
    // Opening a connection to the same master twice must give the one already open, not a second
    // one.
    EXPECT_EQ(connection->get(), again->get()) << "a second connection was made";

    auto waiting = co_await (*connection)->open_stream();
    auto other = co_await (*connection)->open_stream();
    ENDPOINT_TEST_CO_ASSERT(waiting.ok() && other.ok(), "");
    // The spawned task shares ownership of its stream and of the reply slot, so neither depends on
    // this coroutine's frame staying in place.
    auto shared_waiting = std::make_shared<p2p::PeerStream>(std::move(*waiting));
    auto waited = std::make_shared<EndpointTestReply>();
    // A lambda coroutine reads its captures from the closure object, not from its own frame. The
    // closure is therefore moved into spawn_task instead of being called here and dropped.
    auto wait_exchange = [shared_waiting, waited]() -> awaitable<void> {
      boost::beast::flat_buffer buffer;
      *waited = co_await endpoint_test_exchange(*shared_waiting, buffer, bhttp::verb::get,
                                                "/peer/wait");
    };
    auto waiting_task = async::spawn_task(runtime.executor(), std::move(wait_exchange), "wait");
    // The other stream is answered while the first waits, twice in a row.
    boost::beast::flat_buffer buffer;
    // `other` has its own buffer, used again for the release below because both exchanges run on
    // that stream.
    auto clock = co_await endpoint_test_exchange(*other, buffer, bhttp::verb::get, "/peer/clock");
    EXPECT_EQ(clock.status, 200) << clock.body;
    EXPECT_EQ(clock.body, "{\"ms\":1}");
    // The clock's reply has arrived with the release not yet asked for, so the first stream must
    // still be waiting.
    EXPECT_FALSE(waiting_task.is_finished());
    auto release =
        co_await endpoint_test_exchange(*other, buffer, bhttp::verb::post, "/peer/release");
    EXPECT_EQ(release.status, 200) << release.body;
    // The task may run on another thread of the runtime, so `*waited` is read only after the join.
    co_await waiting_task.join();
    EXPECT_EQ(waited->status, 200) << waited->body;
    EXPECT_EQ(waited->body, "\"released\"");
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerEndpointTest, AStudioHostingNothingClosesWithNoLiveSetHere) {
  testing::TempFolder master_home, guest_home;
  auto master = studio(master_home);  // no hosting hook: hosts nothing
  auto guest = guest_of(guest_home, master);
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto endpoint = co_await bind_peer_endpoint(master);
    ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
    auto connection =
        co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    auto stream = co_await (*connection)->open_stream();
    // The connection opens first and is refused by a close afterwards, so the close may come
    // before or after the stream is opened. Both are accepted; what must not happen is an HTTP
    // reply.
    if (stream.ok()) {
      boost::beast::flat_buffer buffer;
      auto reply = co_await endpoint_test_exchange(*stream, buffer, bhttp::verb::get, "/peer/clock");
      EXPECT_EQ(reply.status, -1) << "HTTP was served: " << reply.body;
    }
    // The refusal is told through the connection's close code and text, which lets a guest tell it
    // from a lost connection.
    auto reason = (*connection)->close_reason();
    ENDPOINT_TEST_CO_ASSERT(reason.has_value(), "");
    EXPECT_EQ(reason->code, kNoLiveSetCode);
    EXPECT_EQ(reason->reason, kNoLiveSetReason);
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerEndpointTest, AMasterWithNoKnownAddressFailsAtOnce) {
  testing::TempFolder home;
  auto guest = studio(home);
  auto done = runtime.block_on([&]() -> awaitable<void> {
    // The guest's own key serves merely as a well-formed id. No lookup hook is set, so no address
    // can be found for it.
    auto connection = co_await open_master_connection(guest, load_node_key(home.path()).id,
                                                      std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(!connection.ok(), "");
    EXPECT_EQ(connection.error().message,
              std::string(kUnreachablePrefix) + std::string(kNoKnownAddress));
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerEndpointTest, ASilentMasterGivesItsTextAtTheLimit) {
  testing::TempFolder home;
  auto guest = studio(home);
  // This context is never run and nothing is accepted from the socket. The system still completes
  // TCP connections to a listening port, so the guest connects and then hears nothing.
  net::io_context io;
  net::ip::tcp::acceptor silent(io, {net::ip::make_address("127.0.0.1"), 0});
  const std::string address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  guest->hooks.find_addresses =
      [address](const p2p::PeerId&) -> awaitable<Result<std::vector<std::string>>> {
    co_return std::vector<std::string>{address};
  };
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    auto connection = co_await open_master_connection(guest, load_node_key(home.path()).id,
                                                      std::chrono::milliseconds(300));
    ENDPOINT_TEST_CO_ASSERT(!connection.ok(), "");
    EXPECT_EQ(connection.error().message, kMasterSilent);
    // The attempt must use up its whole 300 ms; an early refusal would be a different failure from
    // silence.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    auto held = co_await guest->master_connections.lock();
    // An attempt that failed must leave no entry behind that a later call could be handed.
    EXPECT_TRUE(held->open.empty());
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A guest that opens a stream and never completes its request loses the
// stream when the head's time limit passes.
TEST_F(PeerEndpointTest, ARequestHeadThatNeverEndsLosesItsStream) {
  testing::TempFolder master_home, guest_home;
  auto master = hosting_master(master_home);
  // Set before the endpoint is bound, so it is in place before the first stream is served.
  master->serve.head_timeout = std::chrono::milliseconds(200);
  auto guest = guest_of(guest_home, master);
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto endpoint = co_await bind_peer_endpoint(master);
    ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
    auto connection =
        co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    auto stream = co_await (*connection)->open_stream();
    ENDPOINT_TEST_CO_ASSERT(stream.ok(), "");
    // Both lines are complete, but the empty line that ends a request head is missing, so the
    // server goes on waiting for more.
    std::string_view part = "GET /peer/clock HTTP/1.1\r\nhost: master\r\n";
    co_await net::async_write(*stream, net::buffer(part), kEndpointTestTuple);
    char byte;
    auto [ec, n] = co_await stream->async_read_some(net::buffer(&byte, 1), kEndpointTestTuple);
    // One byte is enough to tell the cases apart: a reply would deliver data and an orderly end
    // would give eof, whereas the dropped stream gives a reset.
    EXPECT_EQ(ec, net::error::connection_reset);
    // The connection itself stays: a new stream is served.
    auto fresh = co_await (*connection)->open_stream();
    ENDPOINT_TEST_CO_ASSERT(fresh.ok(), "");
    boost::beast::flat_buffer buffer;
    auto clock = co_await endpoint_test_exchange(*fresh, buffer, bhttp::verb::get, "/peer/clock");
    EXPECT_EQ(clock.status, 200) << clock.body;
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// The peer side keeps its own ceiling on a request head, below the
// loopback server's: a head over it is refused, one under it is served.
TEST_F(PeerEndpointTest, ARequestHeadOverThePeerCeilingIsRefused) {
  testing::TempFolder master_home, guest_home;
  auto master = hosting_master(master_home);
  master->serve.max_head_bytes = 1024;
  auto guest = guest_of(guest_home, master);
  // Pad length and expected status. With 100 the head comes to about 150 bytes, well under the
  // 1024 allowed; with 2000 the pad alone exceeds it.
  const std::vector<std::pair<std::size_t, int>> pads = {{100, 200}, {2000, 400}};
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto endpoint = co_await bind_peer_endpoint(master);
    ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
    auto connection =
        co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    for (const auto& [pad, status] : pads) {
      // Each pad gets its own stream on the one connection, so the requests do not depend on each
      // other's stream.
      auto stream = co_await (*connection)->open_stream();
      ENDPOINT_TEST_CO_ASSERT(stream.ok(), stream.error().one_line());
      bhttp::request<bhttp::string_body> request(bhttp::verb::get, "/peer/clock", 11);
      request.set(bhttp::field::host, "master");
      request.set("x-pad", std::string(pad, 'p'));
      auto [wec, n] = co_await bhttp::async_write(*stream, request, kEndpointTestTuple);
      EXPECT_FALSE(wec) << wec.message();
      boost::beast::flat_buffer buffer;
      bhttp::response<bhttp::string_body> response;
      auto [rec, m] = co_await bhttp::async_read(*stream, buffer, response, kEndpointTestTuple);
      // The refusal has to arrive as a readable 400 reply, not as a broken stream, so the read
      // must succeed for both pads.
      EXPECT_FALSE(rec) << "pad " << pad << ": " << rec.message();
      EXPECT_EQ(static_cast<int>(response.result_int()), status) << "pad " << pad;
    }
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A connection that has closed is never handed out again: the next call
// connects anew and keeps the new one.
TEST_F(PeerEndpointTest, AClosedConnectionIsReplacedByANewOne) {
  testing::TempFolder master_home, guest_home;
  auto master = hosting_master(master_home);
  auto guest = guest_of(guest_home, master);
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto endpoint = co_await bind_peer_endpoint(master);
    ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
    const p2p::PeerId id = (*endpoint)->id();
    auto first = co_await open_master_connection(guest, id, std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(first.ok(), first.error().one_line());
    (*first)->close(0, "");
    // Waits up to about 1 s for the close to be recorded, so that the next call meets a connection
    // that is known to be closed.
    for (int i = 0; i < 100 && !(*first)->close_reason(); ++i) {
      co_await endpoint_test_sleep(std::chrono::milliseconds(10));
    }
    auto second = co_await open_master_connection(guest, id, std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(second.ok(), second.error().one_line());
    // `first` is still held here, so its address cannot have been reused and differing pointers do
    // mean differing connections.
    EXPECT_NE(first->get(), second->get());
    EXPECT_FALSE((*second)->close_reason());
    auto held = co_await guest->master_connections.lock();
    EXPECT_EQ(held->open.at(id).get(), second->get());
    // Gives the lock back before the awaits that follow, rather than holding it to the end of the
    // coroutine.
    held.release();
    auto stream = co_await (*second)->open_stream();
    ENDPOINT_TEST_CO_ASSERT(stream.ok(), stream.error().one_line());
    boost::beast::flat_buffer buffer;
    auto clock = co_await endpoint_test_exchange(*stream, buffer, bhttp::verb::get, "/peer/clock");
    EXPECT_EQ(clock.status, 200) << clock.body;
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A studio that lets go of its peer state closes its endpoint, even while a
// guest is connected, and takes its address record with it: nobody is sent
// to a port that no longer answers.
TEST_F(PeerEndpointTest, LettingGoOfTheStateClosesTheEndpointAndWithdrawsItsRecord) {
  testing::TempFolder master_home, guest_home, shared;
  const auto folder = shared / "peers";
  auto master = hosting_master(master_home);
  // Without this the fixture's list would keep the state alive, and master.reset() below would
  // release nothing.
  std::erase(states, master);  // let go of by the test itself
  // Master and guest meet only through records in a shared folder. guest_of() would not do here,
  // as its hook owns the master.
  use_discovery(master->hooks, discovery::folder_discovery(folder));
  auto guest = studio(guest_home);
  use_discovery(guest->hooks, discovery::folder_discovery(folder));
  // Weak pointers watch the state and the endpoint without keeping either alive.
  std::weak_ptr<PeerState> master_left = master;
  std::weak_ptr<p2p::PeerTransport> endpoint_left;
  auto done = runtime.block_on([&]() -> awaitable<void> {
    p2p::PeerId id{};
    std::string address;
    {
      auto endpoint = co_await bind_peer_endpoint(master);
      ENDPOINT_TEST_CO_ASSERT(endpoint.ok(), endpoint.error().one_line());
      id = (*endpoint)->id();
      address = (*endpoint)->local_address();
      // Only the weak pointer, the id and the address leave this block; the strong reference ends
      // with it, so the test does not prolong the endpoint's life.
      endpoint_left = *endpoint;
    }
    const auto record = folder / discovery::id_hex(id);
    EXPECT_TRUE(std::filesystem::exists(record));
    auto connection = co_await open_master_connection(guest, id, std::chrono::seconds(10));
    ENDPOINT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    {
      auto stream = co_await (*connection)->open_stream();
      ENDPOINT_TEST_CO_ASSERT(stream.ok(), stream.error().one_line());
      boost::beast::flat_buffer buffer;
      auto clock = co_await endpoint_test_exchange(*stream, buffer, bhttp::verb::get, "/peer/clock");
      EXPECT_EQ(clock.status, 200) << clock.body;
    }

    // The coroutine captured `master` by reference, so this drops the test's own pointer, the last
    // one.
    master.reset();
    // The state and its record are checked at once, without waiting: both must be gone when
    // reset() returns. The endpoint and the guest's connection get up to about 5 s in the loop
    // below.
    EXPECT_TRUE(master_left.expired()) << "the peer state outlived its last owner";
    EXPECT_FALSE(std::filesystem::exists(record)) << "the address record stayed behind";
    for (int i = 0; i < 500 && !(endpoint_left.expired() && (*connection)->close_reason()); ++i) {
      co_await endpoint_test_sleep(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(endpoint_left.expired()) << "the endpoint outlived its studio";
    EXPECT_EQ(testing::connect_error(p2p::parse_socket_address(address)->port), ECONNREFUSED)
        << "the endpoint's socket still listens";
    auto reason = (*connection)->close_reason();
    ENDPOINT_TEST_CO_ASSERT(reason.has_value(), "the guest's connection stayed open");
    // The close must have come from the master's side, not from the guest giving up.
    EXPECT_EQ(reason->by, p2p::CloseReason::By::peer) << reason->describe();

    // Its record gone, the studio is tried where it was reached, and said
    // not to answer there: its address was known.
    auto again = co_await open_master_connection(guest, id, std::chrono::seconds(2));
    ENDPOINT_TEST_CO_ASSERT(!again.ok(), "the guest reached a studio that had ended");
    // The expected text names the address saved before the master went, which differs from the
    // no-known-address failure tested above.
    EXPECT_EQ(again.error().message, no_answer_at(address));
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}


// A studio whose runtime is torn down before its peer state goes (as a
// studio's runtime stops before the state it ran tasks for is freed)
// stops listening all the same, with a guest connected and its accept
// loop waiting: a guest that dials it is refused at once, not queued for a
// handshake nobody answers.
TEST(PeerEndpointStop, AStudioWhoseRuntimeStopsRefusesGuestsAtOnce) {
  ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
  testing::TempFolder master_home, guest_home;
  // Held by pointer so that the test can stop the runtime and later destroy it at chosen points;
  // the fixture's runtime would last until after TearDown.
  auto runtime = std::make_unique<async::Runtime>(async::RuntimeOptions{2, 2});
  // Unlike the fixture's studio(), this keeps no list, so the pointers in this test are the only
  // ones it holds to the states.
  auto studio = [&](const testing::TempFolder& home) {
    auto state = std::make_shared<PeerState>();
    state->home = home.path();
    state->executor = runtime->executor();
    return state;
  };
  auto master = studio(master_home);
  master->hooks.hosts_live_set = []() -> awaitable<bool> { co_return true; };
  auto guest = studio(guest_home);
  std::weak_ptr<PeerState> master_left = master;
  std::weak_ptr<p2p::PeerTransport> endpoint_left;
  // Any failure is returned as port 0, which a bound endpoint cannot have, and the ASSERT below
  // then ends the test.
  auto port = runtime->block_on([&]() -> awaitable<std::uint16_t> {
    auto endpoint = co_await bind_peer_endpoint(master);
    if (!endpoint.ok()) co_return 0;
    endpoint_left = *endpoint;
    const std::string address = (*endpoint)->local_address();
    // Captures the address as text, not the master, so that the guest does not become an owner of
    // the state that must expire later.
    guest->hooks.find_addresses = [address](const p2p::PeerId&) -> awaitable<Result<std::vector<std::string>>> {
      co_return std::vector<std::string>{address};
    };
    auto connection = co_await open_master_connection(guest, (*endpoint)->id(), std::chrono::seconds(20));
    co_return connection.ok() ? (*endpoint)->port() : 0;
  });
  ASSERT_TRUE(port.ok() && *port != 0) << "the guest did not reach its master";
  // A control for the checks below: the port accepts now, so a later refusal is due to the
  // shutdown.
  ASSERT_EQ(testing::connect_error(*port), 0) << "not listening to begin with";

  // Both states are still alive here, so the refusal that follows must come from stopping the
  // runtime and not from freeing the state.
  runtime->shutdown();
  EXPECT_EQ(testing::connect_error(*port), ECONNREFUSED) << "still listening, its runtime stopped";
  master.reset();
  EXPECT_TRUE(master_left.expired()) << "the peer state outlived its last owner";
  EXPECT_EQ(testing::connect_error(*port), ECONNREFUSED) << "listening again, its state gone";
  guest.reset();
  runtime.reset();
  // The endpoint is checked only after the guest and the runtime have gone as well, whereas the
  // master's state had to expire on its own reset.
  EXPECT_TRUE(endpoint_left.expired()) << "the endpoint outlived its studio";
  ::unsetenv("SORVANI_P2P_ADDR");
}

}  // namespace
}  // namespace sorvani::peer
