// Event streams over real sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/sse.h"
#include "harness.h"

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;

// An SSE event ends at a blank line, and a line break inside the data has to become a further data
// line, or the rest would be read as another field. "one\ntwo\r\nthree" gives three data lines,
// with "\r\n" counted as one break. Empty data still yields a data line, while an empty name
// yields no event line.
TEST(HttpSseFormat, EventNameAndEveryDataLine) {
  struct Case {
    SseEvent event;
    std::string wire;
  };
  const Case cases[] = {
      {{"hello", ""}, "data: hello\n\n"},
      {{"{\"x\":1}", "render"}, "event: render\ndata: {\"x\":1}\n\n"},
      {{"one\ntwo\r\nthree", ""}, "data: one\ndata: two\ndata: three\n\n"},
      {{"", ""}, "data: \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sse_event(c.event), c.wire);
}

// The handler returns as soon as it has built the response, and the producer then runs as the
// body. Events with even numbers go unnamed and odd ones are named "odd", so both wire forms pass
// through one stream.
TEST(HttpSseStream, ClientReceivesEveryEventThenTheStreamEnds) {
  Router router;
  router.get("/events", [](Request&) -> awaitable<Response> {
    Headers headers;
    headers.add("Content-Type", "text/event-stream");
    headers.add("Cache-Control", "no-cache");
    co_return sse_response(std::move(headers), [](SseSender out) -> awaitable<void> {
      // Braced temporaries inside co_await, as producers naturally write them.
      for (int i = 0; i < 40; ++i) {
        if (!co_await out.send({std::to_string(i), i % 2 ? "odd" : ""})) co_return;  // co_await-ok: SseEvent has a constructor, which g++ 12 builds soundly; this pins it
      }
    });
  });
  Harness h(std::move(router));
  Client client(h.port());
  client.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->headers.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply->headers.get("Cache-Control"), "no-cache");
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    expected += format_sse_event({std::to_string(i), i % 2 ? "odd" : ""});
  }
  // Comparing the whole body checks order, loss and repetition at once. A keep-alive comment
  // slipped in between events would break the equality too.
  EXPECT_EQ(reply->body, expected);

  // The connection stays usable after the stream's last chunk.
  client.send("GET /none HTTP/1.1\r\nHost: x\r\n\r\n");
  // Any stream bytes left unread on the connection would be taken for the start of this reply, so
  // a well-formed 404 shows that the stream's end was framed properly.
  auto next = client.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 404);
}

// The promise is declared before the harness, so it is destroyed after it. The producer holds it
// by reference and may still be running until the harness is gone.
TEST(HttpSseStream, QuietStreamSendsKeepAliveCommentsAndProducerLearnsClientLeft) {
  std::promise<int> sent_before_failure;
  auto result = sent_before_failure.get_future();
  Router router;
  router.get("/events", [&sent_before_failure](Request&) -> awaitable<Response> {
    co_return sse_response(
        {},
        [&sent_before_failure](SseSender out) -> awaitable<void> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
          const SseEvent first{"first", ""};
          const SseEvent later{"later", ""};
          if (!co_await out.send(first)) co_return;
          // Quiet until the client has read a keep-alive and gone.
          int sent = 1;
          // The 20 ms pause is four times the 5 ms keep-alive interval, which leaves quiet time
          // for comments between events. A send that yields false is the only way out of this
          // loop.
          while (true) {
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
            if (!co_await out.send(later)) break;
            ++sent;
          }
          // Reached only after a later send has failed. If the very first send fails, the promise
          // stays unset and the wait in the test runs out.
          sent_before_failure.set_value(sent);
        },
        std::chrono::milliseconds(5));
  });
  Harness h(std::move(router));
  {
    Client client(h.port());
    client.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    auto head = client.read_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->headers.get("Content-Type"), "text/event-stream");
    EXPECT_EQ(client.read_chunk(), "data: first\n\n");
    bool saw_comment = false;
    // Later events can arrive among the comments, so several chunks may pass before one matches.
    // The bound of 200 keeps a stream without comments from looping on.
    for (int i = 0; i < 200 && !saw_comment; ++i) {
      auto chunk = client.read_chunk();
      ASSERT_TRUE(chunk);
      // A line that starts with a colon is a comment in the event stream format, and readers
      // ignore it.
      saw_comment = *chunk == ":\n\n";
    }
    EXPECT_TRUE(saw_comment);
  }  // the client leaves
  // Asserted before get(), which would otherwise block for good if the producer never ended.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(result.get(), 1);
}

TEST(HttpSseStream, AProducerWaitingQuietlyLearnsAtOnceThatTheClientLeft) {
  std::promise<void> learned;
  auto learned_it = learned.get_future();
  Router router;
  router.get("/events", [&learned](Request&) -> awaitable<Response> {
    co_return sse_response(
        {},
        [&learned](SseSender out) -> awaitable<void> {
          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
          const SseEvent first{"first", ""};
          if (!co_await out.send(first)) co_return;
          // Nothing more to say for a long while: only the client's leaving
          // can end this wait.
          while (out.open()) {
            // The wait hands the thread back between checks of open(), so the connection's own
            // work can go on.
            timer.expires_after(std::chrono::milliseconds(20));
            co_await timer.async_wait(boost::asio::use_awaitable);
          }
          learned.set_value();
        },
        std::chrono::hours(1));
  });
  Harness h(std::move(router));
  {
    Client client(h.port());
    client.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.read_head());
    EXPECT_EQ(client.read_chunk(), "data: first\n\n");
  }  // the client leaves; no keep-alive comment would be written for an hour
  EXPECT_EQ(learned_it.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The producer has no end of its own: it ticks every 5 ms until a send yields false, which here
// has to come from the server stopping.
TEST(HttpSseStream, StoppingTheServerEndsAnOpenStream) {
  std::promise<void> producer_ended;
  auto ended = producer_ended.get_future();
  Router router;
  router.get("/events", [&producer_ended](Request&) -> awaitable<Response> {
    co_return sse_response({}, [&producer_ended](SseSender out) -> awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      while (co_await out.send({"tick"})) {  // co_await-ok: a constructed SseEvent, not an aggregate
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      producer_ended.set_value();
    });
  });
  Harness h(std::move(router));
  Client client(h.port());
  client.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.read_head());
  EXPECT_EQ(client.read_chunk(), "data: tick\n\n");

  h.stop_server();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Ticks written before the stop may still be waiting in the socket, so they are drained before
  // the close is checked.
  while (client.read_chunk()) {
  }
  EXPECT_TRUE(client.closed_by_server());
}

}  // namespace
}  // namespace sorvani::http::testing
