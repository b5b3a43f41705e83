// The one HTTP client's policy against the studio's own HTTP server on
// 127.0.0.1: redirects are not followed, proxies named by the environment
// are not used, the reply ceiling and the limits end an exchange, and a
// streamed body arrives whole.

#include "base/model_client/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/harness.h"

namespace sorvani::model_client {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

const std::string kBody(1000, 'x');

awaitable<http::Response> after(std::chrono::milliseconds pause, http::Response reply) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return reply;
}

http::Router peer_routes() {
  http::Router router;
  router.get("/moved", [](http::Request&) -> awaitable<http::Response> {
    http::Response moved = http::empty_reply(302);
    moved.headers.set("Location", "/body");
    co_return moved;
  });
  router.get("/body", [](http::Request&) -> awaitable<http::Response> {
    co_return http::text_reply(200, kBody);
  });
  router.post("/echo", [](http::Request& request) -> awaitable<http::Response> {
    co_return http::text_reply(200, request.body);
  });
  router.get("/late", [](http::Request&) { return after(3000ms, http::text_reply(200, "late")); });
  return router;
}

class HttpClientPolicy : public ::testing::Test {
 protected:
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
  }
  http::testing::Harness peer_{peer_routes()};
};

TEST_F(HttpClientPolicy, ARedirectIsAnsweredNotFollowed) {
  HttpRequest request;
  request.url = url("/moved");
  const HttpReply reply = http_exchange(request);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.effective_url, url("/moved"));
}

TEST_F(HttpClientPolicy, ProxiesNamedByTheEnvironmentAreNotUsed) {
  // Nothing listens at the proxy: a request handed to it would fail.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, "http://127.0.0.1:9", 1);
  }
  HttpRequest request;
  request.url = url("/body");
  const HttpReply reply = http_exchange(request);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body, kBody);
}

TEST_F(HttpClientPolicy, ABodyIsPostedAndAStreamedReplyArrivesWhole) {
  HttpRequest request;
  request.url = url("/echo");
  request.body = std::string(200'000, 'p');
  std::string streamed;
  request.on_body = [&streamed](std::string_view piece) {
    streamed.append(piece);
    return true;
  };
  HttpSession session;  // used twice: the second exchange reuses it
  for (int round = 0; round < 2; ++round) {
    streamed.clear();
    const HttpReply reply = session.exchange(request);
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.body, "") << "a streamed body is not collected";
    EXPECT_EQ(streamed, *request.body);
  }
}

TEST_F(HttpClientPolicy, CeilingsLimitsAndTheReaderEndAnExchange) {
  struct Case {
    const char* what;
    std::string path;
    std::size_t ceiling;
    std::chrono::milliseconds time_limit;
    std::chrono::milliseconds idle_limit;
    bool stop_reading;
    HttpFailure failure;
    std::string error;  // "" when only the kind is fixed
  };
  const Case cases[] = {
      {"over the ceiling", "/body", 999, 0ms, 0ms, false, HttpFailure::too_large,
       "reply larger than 999 bytes"},
      {"at the ceiling", "/body", 1000, 0ms, 0ms, false, HttpFailure::none, ""},
      {"silence past the idle limit", "/late", kReplyCeiling, 0ms, 300ms, false, HttpFailure::idle,
       "the server sent nothing for 300 ms"},
      {"past the time limit", "/late", kReplyCeiling, 300ms, 0ms, false, HttpFailure::transport, ""},
      {"the reader stops", "/body", kReplyCeiling, 0ms, 0ms, true, HttpFailure::stopped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest request;
    request.url = url(c.path);
    request.reply_ceiling = c.ceiling;
    request.time_limit = c.time_limit;
    request.idle_limit = c.idle_limit;
    if (c.stop_reading) request.on_body = [](std::string_view) { return false; };
    const HttpReply reply = http_exchange(request);
    EXPECT_EQ(reply.failure, c.failure) << reply.error;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.error, c.error);
    }
    if (c.failure == HttpFailure::none) {
      EXPECT_EQ(reply.body, kBody);
    }
    if (c.failure == HttpFailure::transport) {
      EXPECT_FALSE(reply.error.empty());
    }
  }
}

TEST(HttpClient, NothingListeningIsATransportFailureWithoutAStatus) {
  HttpRequest request;
  request.url = "http://127.0.0.1:9/";
  request.connect_limit = 2000ms;
  const HttpReply reply = http_exchange(request);
  EXPECT_EQ(reply.failure, HttpFailure::transport);
  EXPECT_FALSE(reply.answered());
  EXPECT_FALSE(reply.error.empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  HttpRequest request;
  request.url = "file:///etc/hostname";
  const HttpReply reply = http_exchange(request);
  EXPECT_EQ(reply.failure, HttpFailure::transport);
  EXPECT_EQ(reply.body, "");
}

}  // namespace
}  // namespace sorvani::model_client
