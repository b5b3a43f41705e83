// The transport between two endpoints on 127.0.0.1: streams, flow control,
// closes and breaks, and what openssl s_client sees of an endpoint.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/p2p/frames.h"
#include "base/p2p/transport.h"
#include "support/http_client.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::p2p {
namespace {

namespace net = boost::asio;
using net::awaitable;
// With this token an operation gives back its error code as the first part of a tuple instead of
// throwing it, so each co_await below unpacks the code and has to look at it.
constexpr auto kTestTuple = net::as_tuple(net::use_awaitable);

// ASSERT for coroutines: the failure, then out of the coroutine.
#define TRANSPORT_TEST_CO_ASSERT(condition, message)                 \
  do {                                                              \
    if (!(condition)) {                                             \
      ADD_FAILURE() << "expected: " #condition " " << message;      \
      co_return;                                                    \
    }                                                               \
  } while (0)

// Two endpoints bound in one test draw separate secrets, so their ids differ; the refusal test
// relies on that when it passes off the client's id as the server's.
KeyBytes transport_test_random_key() {
  KeyBytes key{};
  RAND_bytes(key.data(), static_cast<int>(key.size()));
  return key;
}

// The timer's own result is dropped, so a wait that is cut short is no error in itself. That lets
// the function serve as the losing or winning side of a race as well as a plain pause.
awaitable<void> transport_test_sleep(std::chrono::milliseconds ms) {
  net::steady_timer timer(co_await net::this_coro::executor);
  timer.expires_after(ms);
  co_await timer.async_wait(kTestTuple);
}

// Everything the stream carries until its end, and how the reading ended.
struct ReadAll {
  // This is never empty once the reading is over: eof means the peer finished its side, while
  // connection_reset means the connection was closed or lost.
  boost::system::error_code ec;
  std::string bytes;
};

// Reading goes on until the stream gives an error, since a clean end is reported as one too. On a
// stream the peer never finishes this waits for as long as the connection lives.
awaitable<ReadAll> transport_test_read_all(PeerStream& stream) {
  ReadAll out;
  char buffer[4096];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(net::buffer(buffer), kTestTuple);
    // The bytes are appended before the error is looked at, so whatever arrives together with the
    // end is kept; with n at 0 this adds nothing.
    out.bytes.append(buffer, n);
    if (ec) {
      out.ec = ec;
      co_return out;
    }
  }
}

// async_write repeats partial writes until all bytes are taken or an error comes, so this may wait
// on the peer's window. The view is not copied: its bytes must stay alive until the co_await
// returns. Success is an empty error code, which is why callers use EXPECT_FALSE.
awaitable<boost::system::error_code> transport_test_write(PeerStream& stream,
                                                          std::string_view bytes) {
  auto [ec, n] = co_await net::async_write(stream, net::buffer(bytes), kTestTuple);
  co_return ec;
}

// Answers every stream of every connection with the bytes it carried,
// once the guest has finished sending.
awaitable<void> transport_test_echo_server(TransportHandle server) {
  auto executor = co_await net::this_coro::executor;
  for (;;) {
    auto connection = co_await server->accept();
    // accept() fails once the endpoint is closed, and that failure is the way out of this
    // otherwise endless loop.
    if (!connection.ok()) co_return;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame. That is why the lambda itself is moved into spawn_task, rather than called here and
    // its awaitable passed on.
    auto serve = [c = *connection, executor]() -> awaitable<void> {
      for (;;) {
        auto stream = co_await c->accept_stream();
        if (!stream.ok()) co_return;
        // Captures are const inside a lambda that is not mutable, while reading and writing need a
        // stream that can change. The shared pointer gives that access and keeps the stream alive
        // for the task.
        auto echo = [s = std::make_shared<PeerStream>(std::move(*stream))]() -> awaitable<void> {
          ReadAll got = co_await transport_test_read_all(*s);
          // A stream that broke off gets no answer; replying to it would make half a request look
          // like a whole one.
          if (got.ec != net::error::eof) co_return;
          co_await transport_test_write(*s, got.bytes);
          // Finishing the sending side is what gives the client's transport_test_read_all its eof;
          // without it the client would go on waiting after the last echoed byte.
          s->finish();
        };
        // Each stream has a task of its own, so one that is still unfinished does not hold up the
        // answers on the others.
        async::spawn_task(executor, std::move(echo), "echo stream");
      }
    };
    async::spawn_task(executor, std::move(serve), "echo connection");
  }
}

// Holds the runtime and the endpoints of a test. A test binds its endpoints, lists them in
// transports, and runs its steps as one coroutine under block_on, whose result it then checks.
class PeerTransportTest : public ::testing::Test {
 protected:
  TransportHandle bind(Limits limits = {}) {
    TransportOptions options;
    options.secret = transport_test_random_key();
    // Port 0 lets the system choose a free port, so several endpoints can live side by side; tests
    // learn the real one from local_address() or port().
    options.listen_address = "127.0.0.1:0";
    options.limits = limits;
    auto bound = bind_transport(runtime.executor(), options);
    if (!bound.ok()) ADD_FAILURE() << bound.error().one_line();
    return *bound;
  }

  // Closing runs before any member is destroyed. It makes waiting accept() calls fail, which ends
  // the echo server's loop and releases the handle that loop holds.
  void TearDown() override {
    for (auto& t : transports) t->close();
  }

  async::Runtime runtime{async::RuntimeOptions{2, 2}};
  // Declared after the runtime and so destroyed before it: these handles are let go while the
  // runtime still exists.
  std::vector<TransportHandle> transports;
};

TEST_F(PeerTransportTest, StreamsOnOneConnectionAreAnsweredIndependently) {
  auto server = bind();
  auto client = bind();
  transports = {server, client};
  // The server's side must be running before the client waits for echoes, since the coroutine
  // below reads answers and never accepts anything itself.
  async::spawn_task(runtime.executor(), transport_test_echo_server(server), "echo");
  // Capturing by reference is sound here because block_on gives its result only after the
  // coroutine has ended, while the test's locals are still in place.
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto connection = co_await client->connect(server->local_address(), server->id(),
                                               std::chrono::seconds(10));
    // The message stands inside the macro's failing branch, so error() is asked for only when
    // there is an error.
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    EXPECT_EQ((*connection)->remote_id(), server->id());
    std::vector<PeerStream> streams;
    for (int i = 0; i < 8; ++i) {
      auto stream = co_await (*connection)->open_stream();
      TRANSPORT_TEST_CO_ASSERT(stream.ok(), stream.error().one_line());
      // Each stream carries a size of its own, some over several windows.
      std::string payload(static_cast<std::size_t>(i) * 100'000 + 1, static_cast<char>('a' + i));
      // The whole payload goes out before any answer is read. The echo keeps collecting it
      // meanwhile, so even the 700,001 bytes of the last stream get through without finish().
      EXPECT_FALSE(co_await transport_test_write(*stream, payload));
      streams.push_back(std::move(*stream));
    }
    // The first stream stays unfinished while the others are answered.
    for (int i = 1; i < 8; ++i) {
      // finish() ends only the sending half, and the answer is still read from the same stream.
      // For i = 3 that answer must be 300,001 times the letter d.
      streams[i].finish();
      ReadAll back = co_await transport_test_read_all(streams[i]);
      EXPECT_EQ(back.ec, net::error::eof);
      EXPECT_EQ(back.bytes, std::string(static_cast<std::size_t>(i) * 100'000 + 1,
                                        static_cast<char>('a' + i)));
    }
    streams[0].finish();
    ReadAll first = co_await transport_test_read_all(streams[0]);
    // Stream 0 carried 0 * 100,000 + 1 bytes, a single letter a; the one byte added to each size
    // keeps this first payload from being empty.
    EXPECT_EQ(first.bytes, "a");
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerTransportTest, APeerWithAnotherIdIsRefused) {
  auto server = bind();
  auto client = bind();
  transports = {server, client};
  auto done = runtime.block_on([&]() -> awaitable<void> {
    // The id asked for is a real one, but it is the client's own, so the address answers properly
    // and the id alone is the reason for the refusal.
    auto connection = co_await client->connect(server->local_address(), client->id(),
                                               std::chrono::seconds(10));
    // The message is left empty because error() has nothing to give when the connection
    // unexpectedly succeeds.
    TRANSPORT_TEST_CO_ASSERT(!(connection.ok()), "");
    EXPECT_EQ(connection.error().message,
              "the studio at " + server->local_address() + " has another id");
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A reader that stops reading stops its writer once the stream's window is
// used up; what was written arrives whole once it reads again. The side that
// accepted the connection grants the served window, the side that dialled
// it its own, larger one.
TEST_F(PeerTransportTest, AReaderThatStopsReadingStallsTheWriter) {
  // In both directions the connection's window is twice the stream's, so with a single stream in
  // use it is the stream's window that stops the writer. All four limits are set on both
  // endpoints, and each side's role decides which pair counts.
  Limits small;
  small.served_stream_window = 64 * 1024;
  small.served_connection_window = 128 * 1024;
  small.stream_window = 256 * 1024;
  small.connection_window = 512 * 1024;
  struct Direction {
    const char* name;
    bool server_reads;
    std::size_t window;
  };
  // The window to expect belongs to the reading end: 65,536 bytes when the server reads, 262,144
  // when the dialler does.
  const Direction directions[] = {{"the server reads", true, 64 * 1024},
                                  {"the dialler reads", false, 256 * 1024}};
  for (const Direction& direction : directions) {
    SCOPED_TRACE(direction.name);
    auto server = bind(small);
    auto client = bind(small);
    transports = {server, client};
    // Atomic because the writer task adds to it while the test's coroutine reads it, possibly from
    // another thread of the runtime.
    std::atomic<std::size_t> written{0};
    // 4 MiB is 16 times the larger window and 64 times the smaller one, so the writer cannot come
    // to its end while nobody reads.
    constexpr std::size_t kTotal = 4 * 1024 * 1024;
    auto done = runtime.block_on([&]() -> awaitable<void> {
      auto connection = co_await client->connect(server->local_address(), server->id(),
                                                 std::chrono::seconds(10));
      TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
      auto opened = co_await (*connection)->open_stream();
      TRANSPORT_TEST_CO_ASSERT(opened.ok(), "");
      auto dialled = std::make_shared<PeerStream>(std::move(*opened));
      // The server learns of a stream when its first bytes come.
      auto [hello_ec, hello_n] = co_await dialled->async_write_some(net::buffer("h", 1), kTestTuple);
      // This byte is not counted in written. It is sent even when the server is the writer,
      // because the server could not get hold of the stream otherwise.
      TRANSPORT_TEST_CO_ASSERT(!hello_ec && hello_n == 1, "");
      auto incoming = co_await server->accept();
      TRANSPORT_TEST_CO_ASSERT(incoming.ok(), "");
      auto accepted_stream = co_await (*incoming)->accept_stream();
      TRANSPORT_TEST_CO_ASSERT(accepted_stream.ok(), "");
      auto accepted = std::make_shared<PeerStream>(std::move(*accepted_stream));
      std::string hello(1, '\0');
      auto [read_ec, read_n] = co_await accepted->async_read_some(net::buffer(hello), kTestTuple);
      // The byte is taken out again here, so that the later reading finds nothing but the writer's
      // own bytes and its size can be compared with kTotal exactly.
      TRANSPORT_TEST_CO_ASSERT(!read_ec && read_n == 1, "");
      // From here on the two roles are all that matters; the same writer and the same checks serve
      // both directions.
      auto writer_end = direction.server_reads ? dialled : accepted;
      auto reader_end = direction.server_reads ? accepted : dialled;
      // The stream is shared by value, but written is only referred to, so the task has to be
      // joined before that counter goes out of scope.
      auto writer = [writer_end, &written]() -> awaitable<void> {
        std::string piece(16 * 1024, 'w');
        while (written < kTotal) {
          // The last piece is cut to what is still missing. If 5,000 bytes were left, 5,000 would
          // be offered and not 16,384, so the sum lands on kTotal exactly.
          const std::size_t left = std::min(piece.size(), kTotal - written.load());
          auto [ec, n] = co_await writer_end->async_write_some(net::buffer(piece.data(), left), kTestTuple);
          if (ec) co_return;
          // One write may take less than it was offered, so what counts is n and not the size of
          // the piece.
          written += n;
        }
        // Reached only after everything was written; it gives the reader the eof expected below. A
        // writer that stopped on an error skips it, and the reader's checks then fail.
        writer_end->finish();
      };
      auto writing = async::spawn_task(runtime.executor(), std::move(writer), "writer");
      // The writer has used the window once what it wrote stops growing.
      std::size_t seen = 0;
      // Three unchanged looks in a row, 100 ms apart, count as stalled. If 65,536 bytes are there
      // at the first look, quiet stays 0 and then climbs to 3 over the next three, about 400 ms in
      // all. Requiring now > 0 keeps a writer that has not started from passing as stalled, and
      // 100 turns bound the wait to about ten seconds.
      for (int quiet = 0, turns = 0; quiet < 3 && turns < 100; ++turns) {
        co_await transport_test_sleep(std::chrono::milliseconds(100));
        const std::size_t now = written.load();
        quiet = (now == seen && now > 0) ? quiet + 1 : 0;
        seen = now;
      }
      // The two bounds leave room for bytes the window may have spent otherwise, such as the
      // greeting. With a window of 65,536 the count must lie above 32,768 and at most at 65,536.
      EXPECT_LE(written.load(), direction.window) << "the writer went past the reader's window";
      EXPECT_GT(written.load(), direction.window / 2) << "the reader granted less than its window";
      // Reading again gives the writer new room, so the remaining megabytes flow while this call
      // collects them.
      ReadAll got = co_await transport_test_read_all(*reader_end);
      EXPECT_EQ(got.ec, net::error::eof);
      EXPECT_EQ(got.bytes.size(), kTotal);
      EXPECT_EQ(got.bytes.find_first_not_of('w'), std::string::npos);
      // The join ensures that the writer no longer touches written before the loop's next round
      // makes a new one.
      auto joined = co_await writing.join();
      EXPECT_TRUE(joined.ok());
    });
    ASSERT_TRUE(done.ok()) << done.error().one_line();
  }
}

TEST_F(PeerTransportTest, ACloseCarriesItsCodeAndReasonToThePeer) {
  auto server = bind();
  auto client = bind();
  transports = {server, client};
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto connection = co_await client->connect(server->local_address(), server->id(),
                                               std::chrono::seconds(10));
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), "");
    // The server's end of the connection exists for the test only once it is accepted, and it is
    // that end which closes.
    auto incoming = co_await server->accept();
    TRANSPORT_TEST_CO_ASSERT(incoming.ok(), "");
    (*incoming)->close(1, "no live set here");
    auto stream = co_await (*connection)->open_stream();
    // The close may or may not have reached the client by now, so opening a stream may fail or
    // succeed. If it succeeds, reading until the error waits for the close to arrive, and
    // close_reason() is filled in either way.
    if (stream.ok()) {
      co_await transport_test_write(*stream, "GET /peer/clock HTTP/1.1\r\n\r\n");
      ReadAll got = co_await transport_test_read_all(*stream);
      // A closed connection must not look like a finished stream, so the reading ends with a reset
      // and not with eof.
      EXPECT_EQ(got.ec, net::error::connection_reset);
    }
    auto reason = (*connection)->close_reason();
    TRANSPORT_TEST_CO_ASSERT(reason, "");
    EXPECT_EQ(reason->by, CloseReason::By::peer);
    // This flag tells a code and reason given to close() from an error of the transport's own;
    // compare the killed connection further down, where it is false.
    EXPECT_TRUE(reason->application);
    EXPECT_EQ(reason->code, 1u);
    EXPECT_EQ(reason->reason, "no live set here");
    auto later = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(!(later.ok()), "");
    // Later attempts repeat the stored reason, so a caller learns why the connection went even if
    // it never asked for close_reason().
    EXPECT_EQ(later.error().message, reason->describe());
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// Passes bytes between a client and the server until kill(), which drops
// both TCP connections at once: the server vanishing mid-stream.
class TransportTestCutter {
 public:
  // The acceptor listens as soon as it is constructed, so address() is valid at once and a client
  // that dials before run() gets going waits in the system's queue.
  TransportTestCutter(net::any_io_executor ex, std::uint16_t target)
      : acceptor_(ex, {net::ip::make_address("127.0.0.1"), 0}), target_(target) {}

  std::string address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

  // Serves a single connection: it takes the client, dials the server, then starts one pump for
  // each direction and returns. The pumps carry on by themselves.
  awaitable<void> run() {
    auto [ec, inside] = co_await acceptor_.async_accept(kTestTuple);
    if (ec) co_return;
    // The sockets are shared between the cutter, which closes them, and the pumps, which use them,
    // so a pump that is still winding down never refers to a socket already destroyed.
    client_ = std::make_shared<net::ip::tcp::socket>(std::move(inside));
    server_ = std::make_shared<net::ip::tcp::socket>(acceptor_.get_executor());
    const net::ip::tcp::endpoint target(net::ip::make_address("127.0.0.1"), target_);
    auto [cec] = co_await server_->async_connect(target, kTestTuple);
    if (cec) co_return;
    auto ex = co_await net::this_coro::executor;
    async::spawn_task(ex, pump(client_, server_), "pump out");
    async::spawn_task(ex, pump(server_, client_), "pump in");
  }

  void kill() {
    boost::system::error_code ignored;
    // Both pointers are empty until run() has accepted someone, so a kill() before that does
    // nothing. Closing a socket makes the read waiting on it fail, and its pump ends.
    if (client_) client_->close(ignored);
    if (server_) server_->close(ignored);
  }

 private:
  // Carries one direction. Each piece is written in full before the next is read, which keeps the
  // order and holds at most 16,384 bytes at a time. It stops at the first error on either side and
  // leaves the sockets to kill().
  static awaitable<void> pump(std::shared_ptr<net::ip::tcp::socket> from,
                              std::shared_ptr<net::ip::tcp::socket> to) {
    char buffer[16384];
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(net::buffer(buffer), kTestTuple);
      if (ec) co_return;
      auto [wec, m] = co_await net::async_write(*to, net::buffer(buffer, n), kTestTuple);
      if (wec) co_return;
    }
  }

  net::ip::tcp::acceptor acceptor_;
  std::uint16_t target_;
  std::shared_ptr<net::ip::tcp::socket> client_;
  std::shared_ptr<net::ip::tcp::socket> server_;
};

TEST_F(PeerTransportTest, AConnectionKilledMidStreamIsReportedAsLost) {
  auto server = bind();
  auto client = bind();
  transports = {server, client};
  async::spawn_task(runtime.executor(), transport_test_echo_server(server), "echo");
  auto done = runtime.block_on([&]() -> awaitable<void> {
    TransportTestCutter cutter(co_await net::this_coro::executor, server->port());
    auto relaying = async::spawn_task(runtime.executor(), cutter.run(), "cutter");
    // The address is the cutter's but the id is the server's. This works because the cutter passes
    // the bytes on unchanged, so the handshake is still held with the server itself.
    auto connection = co_await client->connect(cutter.address(), server->id(),
                                               std::chrono::seconds(10));
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    auto stream = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(stream.ok(), "");
    // The echo waits for the end of the request, which never comes.
    co_await transport_test_write(*stream, "half a request");
    // Gives the bytes time to pass through the relay, so that the break falls in the middle of an
    // exchange and not before it.
    co_await transport_test_sleep(std::chrono::milliseconds(50));
    cutter.kill();
    ReadAll got = co_await transport_test_read_all(*stream);
    // The client is left in no doubt that the answer is missing: an eof here would pass a lost
    // connection off as an empty answer.
    EXPECT_EQ(got.ec, net::error::connection_reset);
    auto reason = (*connection)->close_reason();
    TRANSPORT_TEST_CO_ASSERT(reason, "");
    // No close came from the other side, so the reason names the transport and not the peer, and
    // it carries no application code.
    EXPECT_EQ(reason->by, CloseReason::By::transport);
    EXPECT_FALSE(reason->application);
    auto later = co_await (*connection)->open_stream();
    EXPECT_FALSE(later.ok());
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerTransportTest, AnAddressThatDoesNotAnswerRunsOutOfTime) {
  auto client = bind();
  transports = {client};
  // Listens but never speaks TLS.
  net::io_context io;
  // The system completes the TCP connection on behalf of a listening socket even though io is
  // never run. Dialling therefore succeeds and it is the handshake that waits, until the 200 ms
  // are over.
  net::ip::tcp::acceptor silent(io, {net::ip::make_address("127.0.0.1"), 0});
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto connection = co_await client->connect(
        "127.0.0.1:" + std::to_string(silent.local_endpoint().port()), client->id(),
        std::chrono::milliseconds(200));
    TRANSPORT_TEST_CO_ASSERT(!(connection.ok()), "");
    EXPECT_TRUE(is_no_answer(connection.error())) << connection.error().one_line();
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A read raced against a time limit ends when the limit passes, and the
// stream stays usable for what comes after.
TEST_F(PeerTransportTest, AWaitingReadEndsWhenItsCallerCancelsIt) {
  auto server = bind();
  auto client = bind();
  transports = {server, client};
  async::spawn_task(runtime.executor(), transport_test_echo_server(server), "echo");
  auto done = runtime.block_on([&]() -> awaitable<void> {
    using namespace net::experimental::awaitable_operators;
    auto connection = co_await client->connect(server->local_address(), server->id(),
                                               std::chrono::seconds(10));
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    auto stream = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(stream.ok(), "");
    co_await transport_test_write(*stream, "x");  // the echo waits for the end
    char byte = 0;
    // An awaitable starts only when it is awaited, so neither the read nor the limit is running
    // yet; both begin together in the || below.
    auto read = stream->async_read_some(net::buffer(&byte, 1), kTestTuple);
    auto limit = transport_test_sleep(std::chrono::milliseconds(200));
    // The operator cancels the side that loses and returns once both are done, so byte is no
    // longer in use afterwards. The index names the winner, 0 for the read and 1 for the limit. A
    // read that failed would also count as the winner, because its error comes as a value and not
    // as an exception.
    auto first = co_await (std::move(read) || std::move(limit));
    EXPECT_EQ(first.index(), 1u) << "the read ended before its limit";
    stream->finish();
    ReadAll back = co_await transport_test_read_all(*stream);
    // The whole echo is still there to read: the cancelled read took nothing from the stream.
    EXPECT_EQ(back.bytes, "x");
    EXPECT_EQ(back.ec, net::error::eof);
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// The peer may hold only so many streams open at once; as its streams end
// it may open more.
TEST_F(PeerTransportTest, StreamsBeyondThePeersLimitWaitForOthersToEnd) {
  Limits few;
  // Only the server is bound with the low limit, and it is the server's limit that governs how
  // many streams the client may open.
  few.max_streams = 2;
  auto server = bind(few);
  auto client = bind();
  transports = {server, client};
  async::spawn_task(runtime.executor(), transport_test_echo_server(server), "echo");
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto connection = co_await client->connect(server->local_address(), server->id(),
                                               std::chrono::seconds(10));
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    // Neither stream has sent anything yet, but both already take up a place.
    auto first = co_await (*connection)->open_stream();
    auto second = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(first.ok() && second.ok(), "");
    // open_stream() does not wait for a place; it fails at once, and trying again is left to the
    // caller, as in the loop below.
    auto third = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(!third.ok(), "");
    EXPECT_EQ(third.error().message, "the peer allows no more streams now");
    // The first exchange ends on both sides, which frees its place.
    first->finish();
    // Reading to eof completes the server's half after finish() ended ours. The second stream
    // stays open throughout, so the one place to be won is that of the first.
    ReadAll back = co_await transport_test_read_all(*first);
    EXPECT_EQ(back.ec, net::error::eof);
    { PeerStream done_with = std::move(*first); }
    // Starting from a failure makes the loop try at least once. The freed place may take a moment
    // to show on this side, hence up to 100 tries with 10 ms before each.
    Result<PeerStream> later = fail("not tried");
    for (int i = 0; i < 100 && !later.ok(); ++i) {
      co_await transport_test_sleep(std::chrono::milliseconds(10));
      later = co_await (*connection)->open_stream();
    }
    EXPECT_TRUE(later.ok()) << later.error().one_line();
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

TEST_F(PeerTransportTest, ConnectionsFromOneAddressAreCapped) {
  Limits two;
  two.max_connections_per_address = 2;
  auto server = bind(two);
  auto client = bind();
  transports = {server, client};
  auto done = runtime.block_on([&]() -> awaitable<void> {
    std::vector<ConnectionHandle> held;
    for (int i = 0; i < 2; ++i) {
      // Nobody calls accept() on the server in this test: connections count towards the cap
      // whether or not they were taken up.
      auto connection = co_await client->connect(server->local_address(), server->id(),
                                                 std::chrono::seconds(10));
      TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
      held.push_back(*connection);
    }
    auto third = co_await client->connect(server->local_address(), server->id(),
                                          std::chrono::seconds(10));
    EXPECT_FALSE(third.ok());
    // One goes, and a place is free again.
    held.front()->close(0, "");
    // The second connection stays in the list and keeps its place, so the retry below needs
    // exactly the one just given up.
    held.erase(held.begin());
    Result<ConnectionHandle> again = fail("not tried");
    // The server may notice the close a little later than it was made here, so an early refusal is
    // not yet a failure of the test.
    for (int i = 0; i < 100 && !again.ok(); ++i) {
      co_await transport_test_sleep(std::chrono::milliseconds(20));
      again = co_await client->connect(server->local_address(), server->id(),
                                       std::chrono::seconds(10));
    }
    EXPECT_TRUE(again.ok()) << again.error().one_line();
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// A quiet connection is kept by its pings across many idle limits; only a
// peer that sends nothing at all is dropped.
TEST_F(PeerTransportTest, AQuietConnectionOutlivesItsIdleLimit) {
  Limits brief;
  // Both endpoints get the short limit, so the connection has to be kept alive in the eyes of each
  // of them.
  brief.idle_timeout = std::chrono::milliseconds(150);
  auto server = bind(brief);
  auto client = bind(brief);
  transports = {server, client};
  async::spawn_task(runtime.executor(), transport_test_echo_server(server), "echo");
  auto done = runtime.block_on([&]() -> awaitable<void> {
    auto connection = co_await client->connect(server->local_address(), server->id(),
                                               std::chrono::seconds(10));
    TRANSPORT_TEST_CO_ASSERT(connection.ok(), connection.error().one_line());
    // One second is more than six times the limit of 150 ms, with no stream open and nothing sent
    // by the test.
    co_await transport_test_sleep(std::chrono::milliseconds(1000));
    // The description is evaluated only if the expectation fails, which is just when there is a
    // reason to describe.
    EXPECT_FALSE((*connection)->close_reason()) << (*connection)->close_reason()->describe();
    // An absent close reason shows only that nobody gave up; the round trip shows that the
    // connection still carries data.
    auto stream = co_await (*connection)->open_stream();
    TRANSPORT_TEST_CO_ASSERT(stream.ok(), stream.error().one_line());
    co_await transport_test_write(*stream, "still here");
    stream->finish();
    ReadAll back = co_await transport_test_read_all(*stream);
    EXPECT_EQ(back.bytes, "still here");
  });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

SORVANI_TEXT_CASES(P2pCloseDescription, "tests/base/p2p/cases/close",
                   [](const sorvani::testing::TextCase& c) {
                     // Gives the first line of a named part. If the text has no line break, find()
                     // returns npos and substr() takes all of it.
                     auto line = [&](std::string_view name) {
                       std::string text = c.text(name);
                       return text.substr(0, text.find('\n'));
                     };
                     CloseReason reason;
                     std::string by = line("by");
                     // Any word other than peer or local counts as the transport, so a misspelt
                     // case does not fail here but shows up in its description.
                     reason.by = by == "peer"    ? CloseReason::By::peer
                                 : by == "local" ? CloseReason::By::local
                                                 : CloseReason::By::transport;
                     reason.application = line("application") == "yes";
                     // stoull throws on text that does not begin with a number, so a case without
                     // a usable code cannot pass unnoticed as code 0.
                     reason.code = std::stoull(line("code"));
                     reason.reason = line("reason");
                     return sorvani::testing::Outputs{{"description", reason.describe() + "\n"}};
                   });

// What a TLS client that knows nothing of our framing sees: TLS 1.3, our
// protocol, and a certificate whose ed25519 key is the endpoint's id; a
// client asking for another protocol is refused in the handshake.
class PeerTransportTls : public PeerTransportTest {
 protected:
  // Makes the key and the self-signed certificate that the TLS client presents. The key has to be
  // written first, as the second command reads it. A failure here is fatal, so the test body does
  // not run without the files.
  void SetUp() override {
    ASSERT_EQ(testing::run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out",
                                    folder.file("guest.key")}),
              0);
    ASSERT_EQ(testing::run_program({"openssl", "req", "-x509", "-new", "-key",
                                    folder.file("guest.key"), "-subj", "/CN=guest", "-days", "1",
                                    "-out", folder.file("guest.pem")}),
              0);
  }

  // Runs one handshake, offering alpn as the client's protocol. With -showcerts the server's
  // certificate is printed as PEM, which is where transport_test_certificate_key finds it.
  testing::ProgramOutput s_client(const TransportHandle& server, const std::string& alpn) {
    return testing::run_program_output(
        {"openssl", "s_client", "-connect", server->local_address(), "-alpn", alpn, "-cert",
         folder.file("guest.pem"), "-key", folder.file("guest.key"), "-showcerts"});
  }

  testing::TempFolder folder;
};

// Takes the first certificate in the text, the server's own in what s_client prints, and returns
// its raw ed25519 public key. Without a certificate, or with a key of another kind, the id comes
// back as it was initialised.
PeerId transport_test_certificate_key(const std::string& s_client_output) {
  PeerId id{};
  auto begin = s_client_output.find("-----BEGIN CERTIFICATE-----");
  auto end = s_client_output.find("-----END CERTIFICATE-----");
  if (begin == std::string::npos || end == std::string::npos) return id;
  // 25 is the length of the END CERTIFICATE line, so that the piece includes the closing marker
  // and not just the text up to it.
  std::string pem = s_client_output.substr(begin, end + 25 - begin) + "\n";
  // The BIO reads straight from pem without copying it, so the string must not change or go away
  // before BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return id;
  // The key is borrowed from the certificate and not owned here: it is never freed by itself, and
  // X509_free has to wait until the raw bytes are out.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  // The length goes in as the room available in id, and the call replaces it with the number of
  // bytes written.
  std::size_t len = id.size();
  if (key && EVP_PKEY_get_id(key) == EVP_PKEY_ED25519) {
    EVP_PKEY_get_raw_public_key(key, id.data(), &len);
  }
  X509_free(cert);
  return id;
}

TEST_F(PeerTransportTls, OpensslSeesTls13OurProtocolAndTheIdAsCertificateKey) {
  auto server = bind();
  transports = {server};
  auto seen = s_client(server, std::string(kProtocol));
  EXPECT_NE(seen.out.find("New, TLSv1.3"), std::string::npos) << seen.out << seen.err;
  // The protocol is spelled out here, although the client offered kProtocol, so a change to the
  // constant does not slip past this check.
  EXPECT_NE(seen.out.find("ALPN protocol: sorvani/lunvik/1"), std::string::npos) << seen.out;
  EXPECT_EQ(transport_test_certificate_key(seen.out), server->id());
}

TEST_F(PeerTransportTls, AnotherProtocolIsRefusedInTheHandshake) {
  auto server = bind();
  transports = {server};
  // The second name differs from ours in its last digit alone: a neighbouring version must be
  // refused just like a wholly different protocol.
  for (const std::string alpn : {"h2", "sorvani/lunvik/2", "http/1.1"}) {
    auto seen = s_client(server, alpn);
    EXPECT_NE(seen.status, 0) << alpn;
    EXPECT_EQ(seen.out.find("ALPN protocol:"), std::string::npos) << alpn << seen.out;
    // Both outputs are searched together, so it does not matter on which of them the program
    // reports the refusal.
    EXPECT_NE((seen.out + seen.err).find("no application protocol"), std::string::npos)
        << alpn << seen.err;
  }
}

// A peer that speaks TLS and our protocol but sends frames of its own
// making: what the endpoint answers to frames it must not take.
class PeerTransportFrames : public PeerTransportTls {
 protected:
  // Sends our parameters and then `bytes`; gives every frame the endpoint
  // sent back until it ended the connection.
  std::vector<Frame> exchange(const TransportHandle& server, const std::string& bytes,
                              std::string& storage) {
    // Everything here uses blocking calls on a context of its own, which never has to run. A
    // failing connect, handshake or write throws and so fails the test.
    net::io_context io;
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.use_certificate_chain_file(folder.file("guest.pem"));
    ctx.use_private_key_file(folder.file("guest.key"), net::ssl::context::pem);
    // ALPN wants each name preceded by its length in one byte. The 16 characters of
    // sorvani/lunvik/1 thus go out as the byte 16 and then the name, 17 bytes in all.
    std::string alpn = std::string(1, static_cast<char>(kProtocol.size())) + std::string(kProtocol);
    SSL_CTX_set_alpn_protos(ctx.native_handle(),
                            reinterpret_cast<const unsigned char*>(alpn.data()),
                            static_cast<unsigned>(alpn.size()));
    net::ssl::stream<net::ip::tcp::socket> tls(io, ctx);
    // The port follows the last colon of the address, so the search goes from the end.
    auto colon = server->local_address().rfind(':');
    tls.lowest_layer().connect(
        {net::ip::make_address("127.0.0.1"),
         static_cast<unsigned short>(std::stoi(server->local_address().substr(colon + 1)))});
    tls.handshake(net::ssl::stream_base::client);
    std::string out;
    Frame params;
    params.type = FrameType::transport_parameters;
    std::string encoded = encode_transport_parameters({60000, 1 << 20, 1 << 18, 1 << 18, 8});
    params.data = encoded;
    // The parameters must lead: the bytes under test follow them in the same write, so the
    // endpoint meets those as the next thing after a proper opening.
    append_frame(out, params);
    out += bytes;
    net::write(tls, net::buffer(out));
    boost::system::error_code ec;
    char buffer[4096];
    for (;;) {
      // The endpoint ends the exchange, so any error, eof included, is the signal to stop. If it
      // kept the connection open, this loop would not return.
      std::size_t n = tls.read_some(net::buffer(buffer), ec);
      storage.append(buffer, n);
      if (ec) break;
    }
    std::vector<Frame> frames;
    // The frames are parsed from the caller's string and not from a local one, so whatever they
    // refer to in it is still there after the return.
    std::string_view rest = storage;
    for (;;) {
      FrameRead read = read_frame(rest, 1 << 20);
      // Stops at the end of the bytes and also at a frame that is cut short or malformed, so the
      // list holds complete frames only.
      if (read.status != ReadStatus::complete) break;
      frames.push_back(read.frame);
      rest.remove_prefix(read.size);
    }
    return frames;
  }
};

TEST_F(PeerTransportFrames, FramesItMustNotTakeCloseTheConnectionWithTheirError) {
  struct Case {
    const char* name;
    std::string bytes;
    TransportError error;
  };
  auto frame_bytes = [](Frame f) {
    std::string out;
    append_frame(out, f);
    return out;
  };
  std::string oversized;  // a megabyte announced: refused before it comes
  append_varint(oversized, 0x0a);
  append_varint(oversized, 0);
  // No data follows the announced length. An endpoint that waited for the rest of the frame would
  // never answer, and exchange() would wait with it.
  append_varint(oversized, 1 << 20);
  Frame beyond_window;
  beyond_window.type = FrameType::stream;
  // Four bytes at two below the window end two bytes past it. What counts is the highest offset
  // reached, not the amount sent, so one small frame is enough to go over.
  beyond_window.offset = Limits{}.served_stream_window - 2;  // the default window of a server
  beyond_window.data = "four";
  Frame beyond_streams;
  beyond_streams.type = FrameType::stream;
  // The dialler's streams are numbered in steps of four: 0, 4, 8 and so on. The 64 permitted ones
  // end at 252, and 64 * 4 = 256 is the first beyond them.
  beyond_streams.stream_id = 64 * 4;  // the 65th stream of a limit of 64
  beyond_streams.data = "x";
  Frame unidirectional;
  unidirectional.type = FrameType::stream;
  // The two lowest bits of a stream id give its kind. The value 2 sets the one for a single
  // direction, and the dialler's ordinary streams have neither set.
  unidirectional.stream_id = 2;
  unidirectional.data = "x";
  Frame ours_unopened;  // a stream of the endpoint's own that it never opened
  ours_unopened.type = FrameType::max_stream_data;
  // An odd id belongs to the side that accepted the connection. The endpoint has opened none on
  // this connection, so a window update for stream 1 speaks of something that does not exist.
  ours_unopened.stream_id = 1;
  ours_unopened.value = 100;
  // The ACK bytes are given with their length of 5 because they contain zeros; a string made from
  // the literal alone would stop at the first of them.
  const std::vector<Case> cases = {
      {"a frame beyond the size limit", oversized, TransportError::frame_encoding_error},
      {"data beyond the stream's window", frame_bytes(beyond_window),
       TransportError::flow_control_error},
      {"a stream beyond the stream limit", frame_bytes(beyond_streams),
       TransportError::stream_limit_error},
      {"a unidirectional stream", frame_bytes(unidirectional),
       TransportError::stream_state_error},
      {"a stream of the endpoint's that it never opened", frame_bytes(ours_unopened),
       TransportError::stream_state_error},
      {"an ACK frame", std::string("\x02\x00\x00\x00\x00", 5),
       TransportError::frame_encoding_error},
  };
  // One endpoint serves all the cases in turn, which also shows that closing a bad connection
  // leaves it able to take the next.
  auto server = bind();
  transports = {server};
  for (const Case& c : cases) {
    std::string storage;
    auto frames = exchange(server, c.bytes, storage);
    // The least there can be is the endpoint's parameters and its close. Other frames may lie
    // between them, so only the first and the last are looked at.
    ASSERT_GE(frames.size(), 2u) << c.name;
    EXPECT_EQ(frames.front().type, FrameType::transport_parameters) << c.name;
    EXPECT_EQ(frames.back().type, FrameType::connection_close) << c.name;
    EXPECT_EQ(frames.back().code, static_cast<std::uint64_t>(c.error)) << c.name;
  }
}


// However an endpoint stops (closed while its runtime runs, or its runtime
// shut down while its owner still holds it, or before its owner lets go),
// its socket stops listening with it, though a task still waits in
// accept(): a peer that dials it then is refused at once, never taken into
// a queue for a handshake nobody will answer.
TEST(PeerTransportStop, AStoppedEndpointRefusesConnectionsHoweverItStopped) {
  enum class Stop { closed, runtime_shut_down_held, runtime_shut_down_let_go };
  for (const Stop stop : {Stop::closed, Stop::runtime_shut_down_held, Stop::runtime_shut_down_let_go}) {
    // Goes into the failure messages to tell the three ways apart: 0 for closed, 1 for held and 2
    // for let go.
    const int path = static_cast<int>(stop);
    // Held by pointer so that the test can destroy it at a chosen moment, before looking at
    // whether the endpoint is gone.
    auto runtime = std::make_unique<async::Runtime>(async::RuntimeOptions{2, 2});
    TransportOptions options;
    options.secret = transport_test_random_key();
    options.listen_address = "127.0.0.1:0";
    auto bound = bind_transport(runtime->executor(), options);
    ASSERT_TRUE(bound.ok()) << bound.error().one_line();
    // Moved out and not copied, so that bound does not keep the endpoint alive and spoil the check
    // at the end.
    TransportHandle endpoint = std::move(bound).value();
    // Watches the endpoint without holding it; it expires once the last handle is gone, including
    // those inside tasks.
    std::weak_ptr<PeerTransport> left = endpoint;
    // A studio's accept loop: it holds the endpoint while it waits.
    async::TaskHandle loop = async::spawn_task(runtime->executor(), [endpoint]() -> awaitable<void> {
      for (;;) {
        if (!(co_await endpoint->accept()).ok()) co_return;
      }
    }, "accept loop");
    // A peer connected meanwhile, as a guest is when its master stops.
    auto guest_bound = bind_transport(runtime->executor(), TransportOptions{transport_test_random_key(), "127.0.0.1:0", {}});
    ASSERT_TRUE(guest_bound.ok()) << guest_bound.error().one_line();
    TransportHandle guest = std::move(guest_bound).value();
    auto dialled = runtime->block_on([&]() -> awaitable<Result<ConnectionHandle>> {
      co_return co_await guest->connect(endpoint->local_address(), endpoint->id(), std::chrono::seconds(20));
    });
    ASSERT_TRUE(dialled.ok()) << path << ": " << dialled.error().one_line();
    // Noted now because one of the ways lets go of the endpoint before the port is tried again.
    const std::uint16_t port = endpoint->port();
    // Without this the refusal below would prove nothing, as a port that never listened refuses
    // too.
    ASSERT_EQ(testing::connect_error(port), 0) << path << ": not listening to begin with";

    if (stop == Stop::closed) {
      // close() may return before the socket is shut, so the port is tried only after the loop has
      // been joined.
      endpoint->close();
      // The close runs on the endpoint's strand: the loop's accept fails
      // once it has.
      ASSERT_TRUE(runtime->block_on([&] { return loop.join(); }).ok());
    } else {
      runtime->shutdown();
      // This drops the test's own handle alone; the accept loop was given a copy of its own when
      // it was spawned.
      if (stop == Stop::runtime_shut_down_let_go) endpoint.reset();
    }
    // Being refused is the one acceptable outcome. A 0 would mean that the system still took the
    // connection into a listening queue.
    EXPECT_EQ(testing::connect_error(port), ECONNREFUSED) << path << ": still listening";
    if (stop == Stop::runtime_shut_down_held) endpoint->close();  // after the runtime: a no-op
    guest->close();
    endpoint.reset();
    // Overwriting the result drops the connection handle inside it, so that nothing of the dialled
    // connection is held from here.
    dialled = fail("let go");
    guest.reset();
    loop = {};
    runtime.reset();
    // The test has given up its endpoint, connection, guest, task and runtime by now, so a handle
    // still alive would be one that the endpoint and its tasks hold among themselves.
    EXPECT_TRUE(left.expired()) << path << ": the endpoint outlived its runtime";
  }
}

}  // namespace
}  // namespace sorvani::p2p
