// The server's limits on connections, over real sockets on 127.0.0.1, with
// the time limits shortened. A limit is checked from both sides: a client
// that stalls is dropped no sooner than the limit, and one that keeps going
// within it is served.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/sse.h"
#include "base/http/websocket.h"
#include "harness.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 400ms;

ServerOptions short_limits() {
  ServerOptions options;
  options.head_timeout = kLimit;
  options.body_idle_timeout = kLimit;
  options.keep_alive_timeout = kLimit;
  options.write_idle_timeout = kLimit;
  options.websocket_idle_timeout = kLimit;
  return options;
}

awaitable<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Waits up to a few seconds for `condition`.
template <class F>
bool eventually(F condition) {
  const auto deadline = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string get_request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// POST /size answers with the length of the body it read; GET /ok with "ok".
Router plain_router() {
  Router router;
  router.post("/size", open_access([](Request& r) -> awaitable<Response> {
                co_return text_reply(200, std::to_string(r.body.size()));
              }));
  router.get("/ok", open_access([](Request&) -> awaitable<Response> {
               co_return text_reply(200, "ok");
             }));
  return router;
}

// How long the server took to end the connection after `start`; none when
// it was still open after five seconds of silence.
std::optional<Clock::duration> time_to_close(Client& client, Clock::time_point start) {
  if (!client.drain()) return std::nullopt;
  return Clock::now() - start;
}

TEST(HttpLimits, AHeadStillIncompleteAtTheLimitIsDroppedThoughBytesKeepComing) {
  Harness h(plain_router(), short_limits());
  const auto start = Clock::now();
  Client client(h.port());
  client.send("GET /ok HTTP/1.1\r\nHost: x\r\n");
  // A header line every 50 ms, well within any pause limit, never ending.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int i = 0; !stop && i < 200; ++i) {
      client.send("X-Slow-" + std::to_string(i) + ": 1\r\n");
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto closed = time_to_close(client, start);
  stop = true;
  trickle.join();
  ASSERT_TRUE(closed) << "the server kept the slow head open";
  EXPECT_GE(*closed, kLimit);
}

TEST(HttpLimits, ABodyThatStopsIsDroppedAndOneThatKeepsComingIsRead) {
  Harness h(plain_router(), short_limits());
  {
    const auto start = Clock::now();
    Client client(h.port());
    client.send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n0123456789");
    const auto closed = time_to_close(client, start);
    ASSERT_TRUE(closed) << "the server waited on a stalled body";
    EXPECT_GE(*closed, kLimit);
  }
  // Ten pieces, a quarter of the limit apart: longer than the limit in all,
  // never silent for that long.
  Client client(h.port());
  client.send("POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(kLimit / 4);
    client.send("0123456789");
  }
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "100");
}

TEST(HttpLimits, ConnectionsWaitingForARequestAreClosedAfterTheirLimit) {
  ServerOptions options = short_limits();
  options.keep_alive_timeout = 2 * kLimit;  // told apart from the head limit
  Harness h(plain_router(), options);
  struct Case {
    const char* name;
    bool served_before;  // a kept-alive connection, or a new one
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"new connection, nothing sent", false, options.head_timeout},
      {"kept alive after a reply", true, options.keep_alive_timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before anything that starts the server's clock.
    const auto start = Clock::now();
    Client client(h.port());
    if (c.served_before) {
      client.send(get_request("/ok"));
      auto reply = client.read_reply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, "ok");
    }
    const auto closed = time_to_close(client, start);
    ASSERT_TRUE(closed) << "the idle connection was kept";
    EXPECT_GE(*closed, c.limit);
  }
}

TEST(HttpLimits, AnEventStreamOutlivesTheIdleLimits) {
  Router router;
  router.get("/events", open_access([](Request&) -> awaitable<Response> {
               Headers headers;
               headers.add("Content-Type", "text/event-stream");
               co_return sse_response(
                   std::move(headers),
                   [](SseSender out) -> awaitable<void> {
                     co_await pause(3 * kLimit);
                     SseEvent late("late");
                     co_await out.send(late);
                   },
                   std::chrono::seconds(30));
             }));
  Harness h(std::move(router), short_limits());
  Client client(h.port());
  client.send(get_request("/events"));
  auto head = client.read_head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto chunk = client.read_chunk();
  ASSERT_TRUE(chunk) << "the quiet stream was closed";
  EXPECT_EQ(*chunk, "data: late\n\n");
}

// The session reads until the socket closes, as the studio's own does, and
// sends "late" after three idle limits.
Router late_websocket_router() {
  Router router;
  router.get("/ws", open_access([](Request& req) -> awaitable<Response> {
               if (auto refusal = websocket_handshake_refusal(req)) co_return *refusal;
               co_return websocket_accept(req, [](WebSocket ws) -> awaitable<void> {
                 auto send_late = [](WebSocket socket) -> awaitable<void> {
                   co_await pause(3 * kLimit);
                   co_await socket.send("late");
                 };
                 boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                                       send_late(ws), boost::asio::detached);
                 while (co_await ws.receive()) {
                 }
               });
             }));
  return router;
}

TEST(HttpLimits, AWebSocketThatAnswersPingsOutlivesItsIdleLimit) {
  Harness h(late_websocket_router(), short_limits());
  // Reading answers the server's pings, as a browser does.
  sorvani::testing::WsClient ws(h.port(), "/ws");
  EXPECT_EQ(ws.read(), "late");
}

TEST(HttpLimits, AWebSocketThatStopsAnsweringIsPingedThenClosed) {
  Harness h(late_websocket_router(), short_limits());
  const auto start = Clock::now();
  Client client(h.port());
  client.send(
      "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto head = client.read_head();
  ASSERT_TRUE(head);
  ASSERT_EQ(head->status, 101);
  // Never answers: the server pings (two bytes or more), then gives up
  // before its session would have sent "late".
  const auto total = client.drain();
  ASSERT_TRUE(total) << "the silent WebSocket was kept";
  EXPECT_GE(*total, 2u);
  const auto closed = Clock::now() - start;
  EXPECT_GE(closed, kLimit);
}

TEST(HttpLimits, AClientThatStopsReadingAFileBodyLetsItGo) {
  sorvani::testing::TempFolder folder;
  const std::string path = folder.file("big.bin");
  constexpr std::uint64_t kSize = 256ull * 1024 * 1024;  // far beyond any socket buffers
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
    ::close(fd);
  }
  std::mutex mutex;
  std::weak_ptr<const FileHandle> handle;
  Router router;
  router.get("/file", open_access([&](Request&) -> awaitable<Response> {
               Response reply;
               reply.file = file_body(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, kSize);
               std::lock_guard lock(mutex);
               handle = reply.file->file;
               co_return reply;
             }));
  Harness h(std::move(router), short_limits());
  Client client(h.port());
  client.send(get_request("/file"));
  ASSERT_TRUE(client.read_head());
  // The client reads nothing more but keeps the connection open.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return handle.expired();
  })) << "the server still holds the file for a client that stopped reading";
  const auto received = client.drain();
  ASSERT_TRUE(received);
  EXPECT_LT(*received, kSize);
}

TEST(HttpLimits, ANewcomerBeyondTheCapClosesTheLongestIdleConnection) {
  ServerOptions options = short_limits();
  options.keep_alive_timeout = 30s;
  options.max_connections = 3;
  Harness h(plain_router(), options);
  // Three kept-alive connections, idle in this order.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(h.port()));
    idle.back()->send(get_request("/ok"));
    ASSERT_TRUE(idle.back()->read_reply());
  }
  // A connection waits for its next request only once its strand has run on
  // after the reply; under load that can be after the newcomer arrives.
  ASSERT_TRUE(eventually([&] { return h.idle_connections() == 3; }));
  Client newcomer(h.port());
  newcomer.send(get_request("/ok"));
  auto reply = newcomer.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok");
  // The first to fall idle gave way; the others still serve.
  EXPECT_EQ(idle[0]->drain(), std::optional<std::size_t>(0));
  for (int i = 1; i < 3; ++i) {
    idle[i]->send(get_request("/ok"));
    auto again = idle[i]->read_reply();
    ASSERT_TRUE(again) << i;
    EXPECT_EQ(again->body, "ok");
  }
}

// A whole head of POST /size and the first bytes of its body, which stalls.
const std::string kStalledBody = "POST /size HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nfirst bytes";

// Clients that send part of a head and then stall, clients kept alive
// between requests, and clients that send a whole head and stall in its
// body, fill the server; a newcomer with a whole request closes the head
// that began longest ago, when no head is unfinished the connection that
// has waited longest between requests, and only then the body that began
// longest ago. Each step waits for the server to have seen it, by its own
// count of heads, bodies and idle connections.
TEST(HttpLimits, ANewcomerBeyondTheCapClosesTheSlowestUnfinishedHeadFirst) {
  struct Step {
    int client;         // which of the three connections
    std::string bytes;  // what it sends now: a request whole, part of a head, or a head and part of its body
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // after the three connections are open
    int closed;               // the connection the newcomer closes
  };
  const Case cases[] = {
      {"three heads, each cut at another point",
       {{0, "G"}, {1, "GET /ok HTTP/1.1\r\n"}, {2, "GET /ok HTTP/1.1\r\nHost: x\r\nX-Slow: 1"}},
       0},
      {"a head is closed before a connection idle longer",
       {{0, get_request("/ok")}, {1, "GET /ok HT"}, {2, "GET /o"}},
       1},
      {"heads ranked by when they began, not by when their connection came",
       {{1, "GET /ok HTTP/1.1\r\n"}, {2, "POST /size HTTP/1.1\r\nContent-"}, {0, "G"}},
       1},
      {"a kept-alive connection's next head counts from its own first byte",
       {{0, get_request("/ok")}, {1, "GET"}, {0, "GET /ok HTTP/1.1\r\nHo"}, {2, "GE"}},
       1},
      {"no head unfinished: the connection served longest ago",
       {{1, get_request("/ok")}, {0, get_request("/ok")}, {2, get_request("/ok")}},
       1},
      {"stalled bodies only: the body begun longest ago",
       {{1, kStalledBody}, {2, kStalledBody}, {0, kStalledBody}},
       1},
      {"a connection idle, beside stalled bodies, goes first",
       {{0, kStalledBody}, {1, get_request("/ok")}, {2, kStalledBody}},
       1},
      {"an unfinished head, beside stalled bodies, goes first",
       {{0, kStalledBody}, {2, kStalledBody}, {1, "GET /o"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options = short_limits();
    options.head_timeout = 30s;
    options.keep_alive_timeout = 30s;
    options.body_idle_timeout = 30s;
    options.max_connections = 3;
    Harness h(plain_router(), options);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<Client>(h.port()));
      ASSERT_TRUE(eventually([&] { return h.idle_connections() == static_cast<std::size_t>(i + 1); }));
    }
    std::size_t heads = 0, bodies = 0;
    for (const Step& step : c.steps) {
      const bool whole = step.bytes.ends_with("\r\n\r\n");
      ASSERT_TRUE(clients[step.client]->send(step.bytes));
      if (whole) {
        auto reply = clients[step.client]->read_reply();
        ASSERT_TRUE(reply) << step.client;
        EXPECT_EQ(reply->body, "ok");
        // Back to waiting for its next request, if it had begun a head.
      } else if (step.bytes.find("\r\n\r\n") != std::string::npos) {
        ++bodies;
      } else {
        ++heads;
      }
      ASSERT_TRUE(eventually([&] {
        return h.unfinished_heads() == heads && h.unfinished_bodies() == bodies &&
               h.idle_connections() == 3 - heads - bodies;
      })) << "after client " << step.client << ": " << h.unfinished_heads() << " heads, " << h.unfinished_bodies()
          << " bodies, " << h.idle_connections() << " idle";
    }
    Client newcomer(h.port());
    newcomer.send(get_request("/ok"));
    auto reply = newcomer.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "ok");
    EXPECT_EQ(clients[c.closed]->drain(), std::optional<std::size_t>(0)) << "not closed: " << c.closed;
    // The other two still wait, beside the newcomer, now kept alive.
    EXPECT_TRUE(eventually([&] { return h.unfinished_heads() + h.unfinished_bodies() + h.idle_connections() == 3; }))
        << h.unfinished_heads() << " heads, " << h.unfinished_bodies() << " bodies, " << h.idle_connections()
        << " idle";
  }
}

// GET /hold counts itself in `held` and answers "done" once `release` is set.
Router holding_router(std::atomic<int>& held, std::atomic<bool>& release) {
  Router router;
  router.get("/hold", open_access([&held, &release](Request&) -> awaitable<Response> {
               ++held;
               while (!release) co_await pause(5ms);
               co_return text_reply(200, "done");
             }));
  return router;
}

TEST(HttpLimits, ANewcomerIsRefusedWhenEveryConnectionIsBusy) {
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  Router router = holding_router(held, release);
  ServerOptions options = short_limits();
  options.max_connections = 2;
  Harness h(std::move(router), options);
  Client first(h.port()), second(h.port());
  first.send(get_request("/hold"));
  second.send(get_request("/hold"));
  ASSERT_TRUE(eventually([&] { return held == 2; }));

  Client newcomer(h.port());
  auto refused = newcomer.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(newcomer.drain(), std::optional<std::size_t>(0));

  release = true;
  for (Client* c : {&first, &second}) {
    auto reply = c->read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "done");
  }
}

// A refused client that is still sending its body reads the 503 all the
// same: the server reads what it sends for a moment instead of answering
// it with a reset.
TEST(HttpLimits, ARefusedNewcomerStillSendingItsBodyReadsTheRefusal) {
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  Router router = holding_router(held, release);
  ServerOptions options = short_limits();
  options.max_connections = 1;
  Harness h(std::move(router), options);
  Client first(h.port());
  first.send(get_request("/hold"));
  ASSERT_TRUE(eventually([&] { return held == 1; }));

  // As most clients do: the whole body, then the answer. A reset while it
  // sends is what such a client reports instead of the 503.
  constexpr std::size_t kBody = 2u << 20;
  {
    Client newcomer(h.port());
    bool sent = newcomer.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(kBody) + "\r\n\r\n");
    const std::string piece(16384, 'b');
    for (std::size_t at = 0; sent && at < kBody; at += piece.size()) sent = newcomer.send(piece);
    EXPECT_TRUE(sent) << "the refused client was reset while it sent its body";
    auto refused = newcomer.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
  }
  // curl, sending without waiting for a 100 Continue.
  const sorvani::testing::TempFolder folder;
  const auto body = folder / "body.bin";
  std::ofstream(body, std::ios::binary) << std::string(kBody, 'c');
  const std::string answer =
      run_curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "--data-binary",
                "@" + body.string(), "http://127.0.0.1:" + std::to_string(h.port()) + "/upload"});
  EXPECT_EQ(answer, "503");

  release = true;
  auto reply = first.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "done");
}

}  // namespace
}  // namespace sorvani::http::testing
