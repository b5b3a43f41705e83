// HTTP over a byte stream: the client and the server run over an ordinary
// TCP socket pair on 127.0.0.1, each end wrapped as any stream would be.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/http/byte_stream.h"
#include "base/http/router.h"
#include "base/http/stream_client.h"
#include "base/http/stream_fetch.h"
#include "base/http/stream_server.h"

namespace sorvani::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Both ends of one connection. They are shared pointers because the server task and the test's
// coroutines each keep a copy of the end they use.
struct StreamPairSockets {
  std::shared_ptr<ByteStream> client;
  std::shared_ptr<ByteStream> server;
};

// Two connected sockets on 127.0.0.1, as streams.
StreamPairSockets stream_pair_on(const net::any_io_executor& executor) {
  // Port 0 lets the system pick a free port, so runs side by side don't collide. The blocking
  // connect can come before accept on the same thread, because the listening socket queues the
  // finished connection.
  tcp::acceptor acceptor(executor, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  tcp::socket client(executor);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {erase_stream(std::move(client)), erase_stream(std::move(server))};
}

// Routes with known answers. The echo route returns the request as the server parsed it, so a test
// can check what the client really sent.
Router stream_test_router() {
  Router router;
  router.get("/clock", [](Request&) -> net::awaitable<Response> {
    co_return json_reply(R"({"ms":12})");
  });
  router.post("/echo", [](Request& r) -> net::awaitable<Response> {
    std::string seen = r.method_text + " " + r.target;
    // Headers are joined in the order the server holds them. A POST to /echo with only a host
    // header and no body reads back as "POST /echo|host=master|Content-Length=0|", with the empty
    // body after the last bar.
    for (const auto& h : r.headers.fields()) seen += "|" + h.name + "=" + h.value;
    co_return text_reply(200, seen + "|" + r.body);
  });
  router.get("/missing", [](Request&) -> net::awaitable<Response> {
    co_return json_error(404, "no such track");
  });
  router.get("/empty", [](Request&) -> net::awaitable<Response> { co_return empty_reply(204); });
  router.get("/big/:n", [](Request& r) -> net::awaitable<Response> {
    co_return text_reply(200, std::string(std::stoul(std::string(r.param("n"))), 'x'));
  });
  return router;
}

// Serves the router on one end of a socket pair; the test speaks on the
// other.
struct ServedStream {
  // Must stay the first member: the pair is built from its executor, and on destruction the pair's
  // references are dropped before the runtime goes.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  StreamPairSockets pair = stream_pair_on(runtime.executor());

  explicit ServedStream(ServerOptions options = {}) {
    auto router = std::make_shared<const Router>(stream_test_router());
    // The task holds its own references to the server end and the router, so neither depends on
    // the constructor's locals once it returns.
    async::spawn_task(runtime.executor(),
                      [server = pair.server, router, options] {
                        return serve_stream(server, router, options);
                      });
  }

  // Two layers can fail here. The outer result tells whether the coroutine ran to its end, and a
  // failure there marks the test failed and gives a default reply. The reply's own failure field
  // tells how the HTTP exchange went, and that is left to the caller to check.
  StreamReply exchange(StreamRequest request, std::size_t ceiling = 1 << 20) {
    auto client = pair.client;
    auto reply = runtime.block_on([client, request = std::move(request), ceiling] {
      return exchange_on_stream(*client, request, ceiling);
    });
    if (!reply.ok()) ADD_FAILURE() << reply.error().one_line();
    return reply.ok() ? std::move(reply).value() : StreamReply{};
  }
};

// The echo rows pin what the client adds by itself: Content-Length comes after the given headers,
// 11 for the body {"set":"a"}, and 0 for a POST without a body.
TEST(StreamHttp, RepliesComeBackWithTheirStatusAndWholeBody) {
  struct Row {
    Method method;
    std::string target;
    std::vector<Header> headers;
    std::optional<std::string> body;
    int status;
    std::string reply;
  };
  const std::vector<Row> rows = {
      {Method::Get, "/clock", {{"host", "master"}}, std::nullopt, 200, R"({"ms":12})"},
      {Method::Post, "/echo?x=1",
       {{"host", "master"}, {"authorization", "Bearer tok"}, {"content-type", "application/json"}},
       R"({"set":"a"})", 200,
       R"(POST /echo?x=1|host=master|authorization=Bearer tok|content-type=application/json|Content-Length=11|{"set":"a"})"},
      {Method::Post, "/echo", {{"host", "master"}}, std::nullopt, 200,
       "POST /echo|host=master|Content-Length=0|"},
      {Method::Get, "/missing", {}, std::nullopt, 404, R"({"error":"no such track"})"},
      {Method::Get, "/empty", {}, std::nullopt, 204, ""},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh connection and server, so nothing left over from one exchange can
    // colour the next.
    ServedStream served;
    StreamReply reply = served.exchange({row.method, row.target, row.headers, row.body});
    EXPECT_TRUE(reply.ok()) << row.target << ": " << reply.error;
    EXPECT_EQ(reply.status, row.status) << row.target;
    EXPECT_EQ(reply.body, row.reply) << row.target;
  }
}

// The ceiling is inclusive: 4096 bytes pass a ceiling of 4096 and 4097 do not. The last row is 3
// MiB against 1 MiB, far past the limit rather than one byte over.
TEST(StreamHttp, AReplyPastTheCeilingIsRefusedAndOneAtItIsTaken) {
  struct Row {
    std::size_t size;
    std::size_t ceiling;
    StreamFailure failure;
  };
  const std::vector<Row> rows = {
      {4096, 4096, StreamFailure::none},
      {4097, 4096, StreamFailure::too_large},
      {3 << 20, 1 << 20, StreamFailure::too_large},
  };
  for (const Row& row : rows) {
    ServedStream served;
    StreamReply reply =
        served.exchange({Method::Get, "/big/" + std::to_string(row.size), {}, {}}, row.ceiling);
    EXPECT_EQ(reply.failure, row.failure) << row.size;
    if (row.failure == StreamFailure::none) {
      EXPECT_EQ(reply.body.size(), row.size);
    } else {
      // A refused reply hands over no part of its body, so a caller can't mistake a cut one for
      // the whole.
      EXPECT_TRUE(reply.body.empty());
    }
  }
}

// A server that reads the request head, sends `answer` as it is and
// finishes the stream; what it received is kept.
struct RawPeerServer {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1}};
  StreamPairSockets pair = stream_pair_on(runtime.executor());
  // Shared between the server task, which appends to it, and the test, which reads it after
  // stop().
  std::shared_ptr<std::string> received = std::make_shared<std::string>();

  explicit RawPeerServer(std::string answer) {
    async::spawn_task(runtime.executor(), [server = pair.server, received = received,
                                           answer = std::move(answer)]() -> net::awaitable<void> {
      char piece[4096];
      // Reads up to the blank line that ends a request head. Part of a request body may come along
      // with it, and the last loop picks up the rest. If the client closes without sending, the
      // error ends the loop instead.
      while (received->find("\r\n\r\n") == std::string::npos) {
        auto [ec, n] = co_await server->read_some(net::buffer(piece));
        // Appended before the error is looked at, so bytes that arrive together with an end of
        // stream are kept.
        received->append(piece, n);
        if (ec) break;
      }
      std::vector<net::const_buffer> out{net::buffer(answer)};
      // An empty answer skips this loop, and the stream is finished without a byte sent.
      while (net::buffer_size(out) > 0) {
        auto [ec, n] = co_await server->write_some(out);
        if (ec) break;
        // A write may take only part of the buffer. Adding n moves its start past what went out,
        // so after 4 of 10 bytes the next write sends the remaining 6.
        out[0] += n;
      }
      // Ends only the sending side, since reading goes on below. For an answer without a length,
      // this end is what marks the body as complete.
      server->finish_sending();
      // Waits for the client to go, so what it sent is all here.
      for (;;) {
        auto [ec, n] = co_await server->read_some(net::buffer(piece));
        if (ec) break;
        received->append(piece, n);
      }
    });
  }

  // Ends the server once the exchange is over, so what it received is all
  // in. The sockets belong to the runtime's context, which shutting down
  // destroys: they go first, or their own end would reach into freed memory.
  void stop() {
    pair.client.reset();
    pair.server.reset();
    runtime.shutdown();
  }

  // Closing the client end afterwards is what lets the server's last read loop finish. Unlike the
  // exchange of ServedStream, a coroutine that failed is not reported here: the caller just gets a
  // default reply.
  StreamReply exchange(StreamRequest request, std::size_t ceiling = 1 << 20) {
    auto client = pair.client;
    auto reply = runtime.block_on([client, request = std::move(request), ceiling] {
      return exchange_on_stream(*client, request, ceiling);
    });
    client->close();
    return reply.ok() ? std::move(reply).value() : StreamReply{};
  }
};

// Without a complete, valid head the result is no_answer. Once the head is in, a body that stops
// early is broke_off: 3 bytes of a promised 10, or 3 of a 5-byte chunk. The chunk size 400 is
// hexadecimal, so two chunks make 2048 bytes and pass the ceiling of 1500 though each alone fits.
TEST(StreamHttp, EachWayAnAnswerCanFailIsToldApart) {
  struct Row {
    std::string name;
    std::string answer;
    StreamFailure failure;
  };
  const std::vector<Row> rows = {
      {"closed before answering", "", StreamFailure::no_answer},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Le", StreamFailure::no_answer},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", StreamFailure::no_answer},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       StreamFailure::broke_off},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
       StreamFailure::broke_off},
      {"chunks past the ceiling",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'y') +
           "\r\n400\r\n" + std::string(1024, 'y') + "\r\n0\r\n\r\n",
       StreamFailure::too_large},
      {"whole, to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", StreamFailure::none},
  };
  for (const Row& row : rows) {
    RawPeerServer server(row.answer);
    StreamReply reply = server.exchange({Method::Get, "/clock", {}, {}}, 1500);
    EXPECT_EQ(reply.failure, row.failure) << row.name << ": " << reply.error;
    // The error text must be empty exactly when there is no failure.
    EXPECT_EQ(reply.failure == StreamFailure::none, reply.error.empty()) << row.name;
  }
}

// A body taken piece by piece: the pieces in order make the body, whatever
// the way its length is given, and each early end is told apart.
TEST(StreamFetchPieces, ThePiecesMakeTheBodyAndEachEarlyEndIsToldApart) {
  // 716,800 bytes that run a, h, o, v, c and so on. The step of 7 shares no factor with 26, so the
  // pattern repeats only every 26 bytes, and a lost or repeated piece shows unless its length is a
  // multiple of 26.
  const std::string long_body = [] {
    std::string b(700 * 1024, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i * 7 % 26);
    return b;
  }();
  struct Row {
    std::string name;
    std::string answer;
    FetchFailure failure;
    std::string body;    // what the pieces make together
    std::string error;   // the one line of a failure, when checked
    std::size_t stop_after = 0;  // a piece callback that says stop after this many bytes
  };
  // Where the body breaks off, the pieces that did arrive are still expected: "abc" from a chunk
  // announced as 5 bytes, and all of the long body when the head promises one byte more. Bytes
  // past Content-Length must not be passed on, so "helloEXTRA" gives "hello".
  const std::vector<Row> rows = {
      {"sized, longer than one read",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(long_body.size()) + "\r\n\r\n" +
           long_body,
       FetchFailure::none, long_body, ""},
      {"sized, then bytes past its end",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", FetchFailure::none, "hello", ""},
      {"sized and empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", FetchFailure::none,
       "", ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       FetchFailure::none, "abcde", ""},
      {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", FetchFailure::none, "all of it", ""},
      {"sized, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       FetchFailure::broke_off, "abc", "partial message"},
      {"sized, long and cut short",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(long_body.size() + 1) +
           "\r\n\r\n" + long_body,
       FetchFailure::broke_off, long_body, "partial message"},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
       FetchFailure::broke_off, "abc", ""},
      {"told to stop",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(long_body.size()) + "\r\n\r\n" +
           long_body,
       FetchFailure::stopped, "", "", 1},
      {"not wanted", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
       FetchFailure::stopped, "", ""},
  };
  for (const Row& row : rows) {
    RawPeerServer server(row.answer);
    auto client = server.pair.client;
    auto got = std::make_shared<std::string>();
    StreamFetch how;
    how.head_limit = std::chrono::seconds(10);
    how.piece_limit = std::chrono::seconds(10);
    // Returning false refuses the reply at its head. The 404 row therefore ends as stopped, with
    // no piece of its "no" delivered.
    how.on_head = [](int status) { return status == 200; };
    how.on_piece = [got, stop_after = row.stop_after](std::string_view piece) {
      // The check comes before the append. With stop_after at 1 the first piece is taken, as
      // nothing is held yet, and the second is refused, so that row needs a body long enough to
      // come in more than one piece.
      if (stop_after > 0 && got->size() >= stop_after) return false;
      got->append(piece);
      return true;
    };
    auto outcome = server.runtime.block_on([client, how]() -> net::awaitable<FetchOutcome> {
      // A local of the coroutine, so it lives in the frame until the fetch is done.
      const StreamRequest request{Method::Get, "/track", {}, {}};
      co_return co_await fetch_on_stream(*client, request, how);
    });
    ASSERT_TRUE(outcome.ok()) << row.name;
    EXPECT_EQ(outcome->failure, row.failure) << row.name << ": " << outcome->error;
    // How much the first piece holds depends on the read, so the stopped row can't name an exact
    // body.
    if (row.stop_after == 0) {
      // Compared inside EXPECT_TRUE, so a mismatch prints the size and not 700 KB of text.
      EXPECT_TRUE(*got == row.body) << row.name << ": " << got->size() << " bytes";
    }
    if (!row.error.empty()) {
      EXPECT_EQ(outcome->error, row.error) << row.name;
    }
    // Lets the peer's last read loop end before the next row.
    client->close();
  }
}

// Four ways a request can be unusable: a line break in the target, a target that is a full URL and
// not a path, a line break in a header value, and a space in a header name. Written out as given,
// the line breaks would start header lines of their own.
TEST(StreamHttp, ARequestThatWouldSplitItsHeadIsNotSentAtAll) {
  const std::vector<StreamRequest> rows = {
      {Method::Get, "/clock HTTP/1.1\r\nx: y", {}, {}},
      {Method::Get, "http://elsewhere/clock", {}, {}},
      {Method::Get, "/clock", {{"authorization", "Bearer a\r\nx-forged: 1"}}, {}},
      {Method::Get, "/clock", {{"bad name", "v"}}, {}},
  };
  for (const StreamRequest& row : rows) {
    // The peer has a good answer ready, so a request that did go out would show up as a success.
    RawPeerServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    StreamReply reply = server.exchange(row);
    EXPECT_EQ(reply.failure, StreamFailure::unusable) << row.target;
    // The server has to be stopped before its received bytes are read, or the task could still be
    // adding to them.
    server.stop();
    EXPECT_EQ(*server.received, "") << row.target;
  }
}

TEST(StreamHttp, TheRequestGoesOutWithItsHeadersInTheGivenOrder) {
  RawPeerServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  StreamReply reply = server.exchange(
      {Method::Post, "/peer/join", {{"host", "master"}, {"content-type", "application/json"}},
       R"({"a":1})"});
  EXPECT_EQ(reply.body, "ok");
  server.stop();
  // Compares the raw bytes on the wire, so header order, spelling and framing all count. The body
  // {"a":1} is 7 bytes, and its length line follows the given headers.
  EXPECT_EQ(*server.received,
            "POST /peer/join HTTP/1.1\r\nhost: master\r\ncontent-type: application/json\r\n"
            "Content-Length: 7\r\n\r\n{\"a\":1}");
}

// Reads what comes back on `stream` until it ends; the bytes, and whether
// it ended within `limit`.
net::awaitable<std::pair<std::string, bool>> read_to_end(std::shared_ptr<ByteStream> stream,
                                                         std::chrono::milliseconds limit) {
  // The limit does not interrupt a read. It is only compared with the clock once the stream has
  // ended, to tell a prompt end from a late one.
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string got;
  char piece[4096];
  for (;;) {
    auto [ec, n] = co_await stream->read_some(net::buffer(piece));
    got.append(piece, n);
    if (ec) co_return std::pair{got, std::chrono::steady_clock::now() < until};
  }
}

TEST(StreamServe, RequestsOneAfterAnotherOnAStreamAreAllAnswered) {
  ServedStream served;
  auto client = served.pair.client;
  auto got = served.runtime.block_on([client]() -> net::awaitable<std::pair<std::string, bool>> {
    // Both requests go out in one write, so the second can already be in the server's buffer while
    // it answers the first, and must not be dropped.
    const std::string two =
        "GET /clock HTTP/1.1\r\nhost: master\r\n\r\nGET /missing HTTP/1.1\r\nhost: master\r\n\r\n";
    std::vector<net::const_buffer> out{net::buffer(two)};
    co_await client->write_some(out);
    // Tells the server no third request will come, so it should close after the second answer and
    // not wait for more.
    client->finish_sending();
    // Long before the keep-alive limit (75 s) would end it.
    co_return co_await read_to_end(client, std::chrono::seconds(60));
  });
  ASSERT_TRUE(got.ok());
  const std::string& text = got->first;
  EXPECT_NE(text.find("HTTP/1.1 200 OK"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP/1.1 404 Not Found"), std::string::npos) << text;
  // Pipelined answers carry nothing that ties them to a request, so their order is the only link
  // and must match.
  EXPECT_LT(text.find("200 OK"), text.find("404 Not Found"));
  EXPECT_TRUE(got->second) << "the server kept the finished stream open";
}

// The client stops in the middle of a header and keeps its sending side open, so the server sees
// no end of stream and only the 300 ms head timeout can end the wait. The 20 s limit lies well
// below the 75 s keep-alive, so a close by that longer limit would not pass.
TEST(StreamServe, AGuestThatStallsInItsHeadIsCutOff) {
  ServerOptions options;
  options.head_timeout = std::chrono::milliseconds(300);
  ServedStream served(options);
  auto client = served.pair.client;
  auto got = served.runtime.block_on([client]() -> net::awaitable<std::pair<std::string, bool>> {
    const std::string half = "GET /clock HTTP/1.1\r\nhost: mas";
    std::vector<net::const_buffer> out{net::buffer(half)};
    co_await client->write_some(out);
    co_return co_await read_to_end(client, std::chrono::seconds(20));
  });
  ASSERT_TRUE(got.ok());
  // The stream is closed without any reply, not even an error status.
  EXPECT_EQ(got->first, "");
  EXPECT_TRUE(got->second) << "the stalled stream was never closed";
}

}  // namespace
}  // namespace sorvani::http
