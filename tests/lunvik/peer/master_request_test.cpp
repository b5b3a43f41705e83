// Requests to a master, both ways: by id over streams that a stand-in for
// the endpoint opens as TCP connections to 127.0.0.1 (the exchange runs
// over any byte stream), and directly to a loopback address.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/http/byte_stream.h"
#include "base/http/router.h"
#include "base/http/stream_server.h"
#include "lunvik/peer/master_request.h"
#include "support/patterns.h"
#include "support/text_cases.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

const p2p::PeerId kMasterId = [] {
  p2p::PeerId id{};
  id.fill(0x5a);
  return id;
}();

// A connection to the master that opens each stream as a TCP connection;
// `dead` makes it fail as a closed connection does.
class TcpMasterLink final : public MasterLink {
 public:
  TcpMasterLink(net::any_io_executor executor, std::uint16_t port)
      : executor_(std::move(executor)), port_(port) {}

  net::awaitable<Result<std::shared_ptr<http::ByteStream>>> open_stream() override {
    if (dead) co_return fail("the connection was lost: closed under the test");
    tcp::socket socket(executor_);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port_), ec);
    if (ec) co_return fail(ec.message());
    co_return http::erase_stream(std::move(socket));
  }

  std::optional<std::string> closed_why() const override {
    if (!closed_by_master) return std::nullopt;
    return "the peer closed the connection (code 1): no live set here";
  }

  std::atomic<bool> dead{false};
  std::atomic<bool> closed_by_master{false};

 private:
  net::any_io_executor executor_;
  std::uint16_t port_;
};

// The endpoint's cache as the exchange sees it, counting what it is asked.
class TcpMasterLinks final : public MasterLinks {
 public:
  TcpMasterLinks(net::any_io_executor executor, std::uint16_t port)
      : executor_(std::move(executor)), port_(port) {}

  net::awaitable<Result<MasterLinkHandle>> open(const p2p::PeerId&,
                                                std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex);
    limits.push_back(limit);
    if (refuse) co_return fail("cannot reach the master's studio: refused by the test");
    // A connection that died after it was cached still looks open here,
    // as one closed under the guest does until a stream fails on it.
    if (!cached) {
      cached = std::make_shared<TcpMasterLink>(executor_, port_);
      cached->dead = new_links_dead;
      cached->closed_by_master = new_links_closed_by_master;
    }
    co_return MasterLinkHandle(cached);
  }
  net::awaitable<void> evict(const p2p::PeerId&) override {
    std::lock_guard lock(mutex);
    ++evictions;
    cached.reset();
    co_return;
  }

  std::mutex mutex;
  std::shared_ptr<TcpMasterLink> cached;
  std::vector<std::chrono::milliseconds> limits;
  int evictions = 0;
  bool refuse = false;
  bool new_links_dead = false;
  bool new_links_closed_by_master = false;

 private:
  net::any_io_executor executor_;
  std::uint16_t port_;
};

http::Router master_test_router() {
  http::Router router;
  router.get("/peer/clock", [](http::Request& r) -> net::awaitable<http::Response> {
    std::string seen;
    for (const auto& h : r.headers.fields()) seen += h.name + "=" + h.value + ";";
    co_return http::json_reply("{\"ms\":5,\"seen\":" + http::json_quote(seen) + "}");
  });
  router.post("/peer/join", [](http::Request& r) -> net::awaitable<http::Response> {
    co_return http::json_reply("{\"got\":" + http::json_quote(r.body) + "}");
  });
  router.get("/peer/track/:hash", [](http::Request& r) -> net::awaitable<http::Response> {
    co_return http::json_error(404, "no track " + std::string(r.param("hash")));
  });
  router.get("/empty", [](http::Request&) -> net::awaitable<http::Response> {
    co_return http::empty_reply(200);
  });
  router.get("/text", [](http::Request&) -> net::awaitable<http::Response> {
    co_return http::text_reply(200, "not json");
  });
  router.get("/trailing", [](http::Request&) -> net::awaitable<http::Response> {
    co_return http::json_reply("{\"a\":1} and more");
  });
  router.get("/line", [](http::Request&) -> net::awaitable<http::Response> {
    co_return http::json_reply("{\"a\":1}\n");
  });
  router.get("/huge", [](http::Request&) -> net::awaitable<http::Response> {
    co_return http::text_reply(200, std::string(kPeerReplyCeiling + 1, 'z'));
  });
  return router;
}

// A master on 127.0.0.1: each accepted connection is one stream, answered
// by `serve` (the studio's stream server, or a raw script).
using ServeStream = std::function<net::awaitable<void>(std::shared_ptr<http::ByteStream>)>;

struct MasterFixture {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  std::optional<tcp::acceptor> acceptor{std::in_place, runtime.executor(),
                                        tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  std::shared_ptr<TcpMasterLinks> links;

  explicit MasterFixture(ServeStream serve) {
    links = std::make_shared<TcpMasterLinks>(runtime.executor(), port());
    async::spawn_task(runtime.executor(), [this, serve]() -> net::awaitable<void> {
      for (;;) {
        tcp::socket socket = co_await acceptor->async_accept(net::use_awaitable);
        auto stream = http::erase_stream(std::move(socket));
        async::spawn_task(runtime.executor(), [serve, stream] { return serve(stream); });
      }
    });
  }
  // The acceptor belongs to the runtime's context, which shutting down
  // destroys: it goes first, or its own end would reach into freed memory.
  ~MasterFixture() {
    acceptor.reset();
    runtime.shutdown();
  }

  std::uint16_t port() const { return acceptor->local_endpoint().port(); }

  Result<PeerAnswer> send(MasterTarget target, PeerCall call) {
    auto shared = links;
    auto answer = runtime.block_on([shared, target, call] { return send_to_master(shared, target, call); });
    if (!answer.ok()) return std::move(answer).error();
    return std::move(answer).value();
  }
};

ServeStream studio_server() {
  auto router = std::make_shared<const http::Router>(master_test_router());
  return [router](std::shared_ptr<http::ByteStream> s) { return http::serve_stream(s, router); };
}

// Reads a request head, then sends `answer` and either finishes the stream
// or, with no answer, stays silent until the other side goes.
ServeStream raw_server(std::string answer, bool silent = false) {
  return [answer, silent](std::shared_ptr<http::ByteStream> s) -> net::awaitable<void> {
    std::string got;
    char piece[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      auto [ec, n] = co_await s->read_some(net::buffer(piece));
      if (ec) co_return;
      got.append(piece, n);
    }
    if (!silent) {
      std::vector<net::const_buffer> out{net::buffer(answer)};
      while (net::buffer_size(out) > 0) {
        auto [ec, n] = co_await s->write_some(out);
        if (ec) co_return;
        out[0] += n;
      }
      s->finish_sending();
    }
    for (;;) {
      auto [ec, n] = co_await s->read_some(net::buffer(piece));
      if (ec) co_return;
    }
  };
}

std::string direct_address(const MasterFixture& master) {
  return "127.0.0.1:" + std::to_string(master.port());
}

TEST(PeerRequest, BothWaysBringBackTheStatusAndTheBodyAsOneJsonValue) {
  struct Row {
    std::string path;
    std::uint16_t status;
    std::string value;  // compact JSON of the answer's value
  };
  const std::vector<Row> rows = {
      {"/peer/track/abc", 404, R"({"error":"no track abc"})"},
      {"/empty", 200, "null"},
      {"/text", 200, "null"},
      {"/trailing", 200, "null"},
      {"/line", 200, R"({"a":1})"},
  };
  MasterFixture master(studio_server());
  for (const MasterTarget& target : {MasterTarget(kMasterId), MasterTarget(direct_address(master))}) {
    for (const Row& row : rows) {
      Result<PeerAnswer> answer = master.send(target, {http::Method::Get, row.path, {}, {}, 5s});
      ASSERT_TRUE(answer.ok()) << row.path << ": " << answer.error().message;
      EXPECT_EQ(answer->status, row.status) << row.path;
      EXPECT_EQ(json::write_value_compact(answer->value), row.value) << row.path;
    }
  }
}

TEST(PeerRequest, TheTokenAndTheBodyTravelAsTheMasterExpectsThem) {
  MasterFixture master(studio_server());
  json::Value::Object join;
  join["set"] = "night";
  join["invite"] = "k7";
  Result<PeerAnswer> peer_join =
      master.send(kMasterId, {http::Method::Post, "/peer/join", {}, json::Value(join), 5s});
  ASSERT_TRUE(peer_join.ok()) << peer_join.error().message;
  EXPECT_EQ(json::write_value_compact(peer_join->value), R"({"got":"{\"invite\":\"k7\",\"set\":\"night\"}"})");
  Result<PeerAnswer> direct_join = master.send(direct_address(master),
                                               {http::Method::Post, "/peer/join", {}, json::Value(join), 5s});
  ASSERT_TRUE(direct_join.ok()) << direct_join.error().message;
  EXPECT_EQ(json::write_value_compact(direct_join->value), json::write_value_compact(peer_join->value));

  Result<PeerAnswer> clock =
      master.send(kMasterId, {http::Method::Get, "/peer/clock", "tok-1", {}, 5s});
  ASSERT_TRUE(clock.ok());
  EXPECT_EQ(clock->value.find("seen")->as_string(), "host=master;authorization=Bearer tok-1;");
  Result<PeerAnswer> bare = master.send(kMasterId, {http::Method::Get, "/peer/clock", {}, {}, 5s});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->value.find("seen")->as_string(), "host=master;");
  Result<PeerAnswer> direct = master.send(direct_address(master),
                                          {http::Method::Get, "/peer/clock", "tok-1", {}, 5s});
  ASSERT_TRUE(direct.ok());
  const std::string seen = direct->value.find("seen")->as_string();
  EXPECT_NE(seen.find("authorization=Bearer tok-1;"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("content-type"), std::string::npos) << seen;
}

TEST(PeerRequest, ADeadConnectionIsEvictedAndMadeAgainOnce) {
  struct Row {
    std::chrono::milliseconds limit;
    std::chrono::milliseconds first_attempt;
  };
  for (const Row& row : {Row{5s, 5s}, Row{60s, 20s}, Row{20s, 20s}}) {
    MasterFixture master(studio_server());
    ASSERT_TRUE(master.send(kMasterId, {http::Method::Get, "/line", {}, {}, row.limit}).ok());
    master.links->cached->dead = true;  // closed under the guest
    Result<PeerAnswer> again = master.send(kMasterId, {http::Method::Get, "/line", {}, {}, row.limit});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(json::write_value_compact(again->value), R"({"a":1})");
    EXPECT_EQ(master.links->evictions, 1);
    EXPECT_EQ(master.links->limits,
              (std::vector<std::chrono::milliseconds>{row.first_attempt, row.first_attempt, 20s}));
  }
}

TEST(PeerRequest, APathOrTokenThatWouldReachTheWireAsMoreThanItselfIsNotSent) {
  struct Row {
    std::string path;
    std::optional<std::string> token;
  };
  const std::vector<Row> rows = {
      {"@127.0.0.2/peer/clock", std::nullopt},
      {"/peer/clock HTTP/1.1\r\nx: y", std::nullopt},
      {"/peer/clock", "tok\r\nx-forged: 1"},
  };
  MasterFixture master(studio_server());
  for (const MasterTarget& target : {MasterTarget(kMasterId), MasterTarget(direct_address(master))}) {
    for (const Row& row : rows) {
      Result<PeerAnswer> answer = master.send(target, {http::Method::Get, row.path, row.token, {}, 5s});
      EXPECT_FALSE(answer.ok()) << row.path;
    }
  }
  EXPECT_TRUE(master.links->limits.empty()) << "a connection was made for a request never sent";
}

// The texts a producer reads when a master cannot be reached or fails
// half way, one case per way of failing.
std::string peer_failure_in(const std::string& situation) {
  std::unique_ptr<MasterFixture> master;
  // Holds a port that nothing listens on: bound, so no other program can
  // take it and answer (a port closed again could be), and not listening,
  // so a connection to it is refused.
  std::optional<tcp::acceptor> bound_only;
  MasterTarget target = kMasterId;
  PeerCall call{http::Method::Get, "/line", {}, {}, 5s};
  if (situation == "silent master, by id" || situation == "silent master, direct") {
    master = std::make_unique<MasterFixture>(raw_server("", true));
    call.limit = 400ms;
    if (situation == "silent master, direct") target = direct_address(*master);
  } else if (situation == "closed before answering") {
    master = std::make_unique<MasterFixture>(raw_server(""));
  } else if (situation == "master closed the connection") {
    master = std::make_unique<MasterFixture>(raw_server(""));
    master->links->new_links_closed_by_master = true;
  } else if (situation == "body cut short") {
    master = std::make_unique<MasterFixture>(
        raw_server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\""));
  } else if (situation == "answer too large, by id" || situation == "answer too large, direct") {
    master = std::make_unique<MasterFixture>(studio_server());
    call.path = "/huge";
    if (situation == "answer too large, direct") target = direct_address(*master);
  } else if (situation == "connection dead twice") {
    master = std::make_unique<MasterFixture>(studio_server());
    master->links->new_links_dead = true;
  } else if (situation == "no connection") {
    master = std::make_unique<MasterFixture>(studio_server());
    master->links->refuse = true;
  } else if (situation == "nothing listening, direct") {
    master = std::make_unique<MasterFixture>(studio_server());
    bound_only.emplace(master->runtime.executor(), tcp::v4());
    bound_only->bind(tcp::endpoint(net::ip::address_v4::loopback(), 0));
    target = "127.0.0.1:" + std::to_string(bound_only->local_endpoint().port());
  } else {
    return "unknown situation: " + situation;
  }
  Result<PeerAnswer> answer = master->send(target, call);
  if (answer.ok()) return "answered " + std::to_string(answer->status);
  // The port and the client's timing vary from run to run.
  std::string text = answer.error().message;
  text = sorvani::testing::replace_matches(text, "127\\.0\\.0\\.1:[0-9]+", "127.0.0.1:PORT");
  text = sorvani::testing::replace_matches(text, "port [0-9]+", "port PORT");
  text = sorvani::testing::replace_matches(text, "after [0-9]+ ms", "after N ms");
  text = sorvani::testing::replace_matches(text, "with [0-9]+ bytes received", "with N bytes received");
  text = sorvani::testing::replace_matches(text, "after [0-9]+ milliseconds", "after N milliseconds");
  return text;
}

SORVANI_TEXT_CASES(PeerRequestFailures, "tests/lunvik/peer/cases/failures",
                   [](const sorvani::testing::TextCase& c) {
                     std::string situation = c.text("situation");
                     while (!situation.empty() && situation.back() == '\n') situation.pop_back();
                     return sorvani::testing::Outputs{{"error", peer_failure_in(situation) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::peer
