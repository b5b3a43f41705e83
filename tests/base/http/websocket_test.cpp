// WebSocket upgrade and messages; the round trip uses Beast's client.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "base/http/token.h"
#include "base/http/websocket.h"
#include "harness.h"
#include "support/ws_client.h"

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;
// Two tests expect the accept value derived from this key, so a new key needs a new expected value
// in both.
constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

// An upgrade route the way the kernel's status channel checks it: query
// token present, then the handshake, then the token.
Router ws_router() {
  Router router;
  // The order of checks decides the status: an absent token gives 400 even on a good handshake,
  // while a wrong token shows its 401 only once the handshake has passed.
  router.get("/ws", open_access(Endpoint([](Request& req) -> awaitable<Response> {
               const auto token = req.query_value("token");
               if (!token) co_return text_reply(400, "missing field `token`");
               if (auto refusal = websocket_handshake_refusal(req)) co_return *refusal;
               if (!token_matches(*token, "secret")) co_return json_error(401, "token");
               // The session coroutine takes its socket by value and captures nothing, so its
               // frame holds no reference into the route handler that started it.
               co_return websocket_accept(req, [](WebSocket ws) -> awaitable<void> {
                 co_await ws.send("hello");
                 while (auto message = co_await ws.receive()) {
                   // A message goes back with a prefix, so one becomes echo: one. A send that
                   // reports false ends the session, as does an empty receive.
                   if (!co_await ws.send("echo: " + *message)) break;
                 }
               });
             })));
  return router;
}

// The target is pasted in unescaped, so callers percent-encode it themselves. The default
// Connection value is a list, which makes the server find Upgrade among several words.
std::string handshake(std::string_view target, std::string_view version = "13",
                      std::string_view connection = "keep-alive, Upgrade") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: " +
         std::string(connection) + "\r\nUpgrade: websocket\r\nSec-WebSocket-Version: " +
         std::string(version) + "\r\nSec-WebSocket-Key: " + std::string(kSampleKey) +
         "\r\n\r\n";
}

TEST(HttpWebSocketAccept, RfcSampleKey) {
  EXPECT_EQ(websocket_accept_key(kSampleKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HttpWebSocketUpgrade, HandshakeWithTheSampleKeyIsAccepted) {
  Harness h(ws_router());
  Client client(h.port());
  // Decoded, the token is the word secret with a blank on each side; 101 is still expected, so
  // outer blanks must not count in the comparison.
  client.send(handshake("/ws?token=%20secret+"));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 101);
  EXPECT_EQ(reply->headers.get("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(equals_ignore_case(reply->headers.get("Upgrade").value_or(""), "websocket"));
}

TEST(HttpWebSocketUpgrade, RefusalsComeInTheirOrder) {
  Harness h(ws_router());
  struct Case {
    std::string what;
    std::string raw;
    int status;
    std::string body_part;
  };
  // Apart from the HEAD row, each request passes the checks that come before the one it is meant
  // to fail. The page load carries the right token, so it gets as far as the missing Connection
  // header. HEAD is turned away with 405 although the path has a GET route.
  const Case cases[] = {
      {"no token", handshake("/ws"), 400, "token"},
      {"plain page load", "GET /ws?token=secret HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Connection"},
      {"version 8", handshake("/ws?token=secret", "8"), 400, "Sec-WebSocket-Version"},
      {"head", "HEAD /ws?token=secret HTTP/1.1\r\nHost: x\r\n\r\n", 405, ""},
      {"wrong token", handshake("/ws?token=other"), 401, "token"},
      {"empty token", handshake("/ws?token="), 401, "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A HEAD reply has no body whatever its headers announce, so request() is told which kind of
    // reply to read.
    const bool head = c.raw.starts_with("HEAD");
    const Reply r = request(h.port(), c.raw, head);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
  }
}

TEST(HttpWebSocketUpgrade, EchoRoundTripWithBeastClient) {
  Harness h(ws_router());
  sorvani::testing::WsClient ws(h.port(), "/ws?token=secret");
  EXPECT_EQ(ws.read(), "hello");
  for (const std::string text : {"one", "two"}) {
    ws.send(text);
    EXPECT_EQ(ws.read(), "echo: " + text);
  }
}

TEST(HttpWebSocketUpgrade, StoppingTheServerClosesAnOpenSocket) {
  Harness h(ws_router());
  sorvani::testing::WsClient ws(h.port(), "/ws?token=secret");
  // Reading the greeting first shows that the session is running, so the stop meets an open socket
  // and not a handshake under way.
  EXPECT_EQ(ws.read(), "hello");

  h.stop_server();
  EXPECT_TRUE(ws.read_closed());
}

// The test client's waits end when nothing comes, saying what they waited
// for, so a lost message fails a test instead of hanging it. The server
// here greets, echoes what it is sent and is otherwise silent.
TEST(HttpWebSocketUpgrade, TheTestClientGivesUpWhenNothingComesSayingWhatItAwaited) {
  Harness h(ws_router());
  {
    sorvani::testing::WsClient ws(h.port(), "/ws?token=secret", std::chrono::seconds(1));
    EXPECT_EQ(ws.read(), "hello");
    // EXPECT_NONFATAL_FAILURE wants exactly one failure. The client reports the timeout itself,
    // while the inner comparison holds because read() returns nothing; an arriving message would
    // fail that comparison instead, with other text.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ws.read(), std::nullopt),
                            "no message from the server within 1 s");
    // The socket the wait closed gives nothing more, at once.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ws.read(), std::nullopt), "no message from the server");
  }
  {
    sorvani::testing::WsClient ws(h.port(), "/ws?token=secret", std::chrono::seconds(1));
    ws.send("one");
    ws.send("two");
    // The greeting and the first echo are passed over and the wait ends at the second echo, which
    // leaves nothing for the next read.
    EXPECT_EQ(ws.read_until("the second echo", [](const std::string& m) { return m == "echo: two"; }),
              "echo: two");
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(ws.read_type("export"), std::nullopt),
        "no message of type \"export\" within 1 s");
  }
  {
    sorvani::testing::WsClient ws(h.port(), "/ws?token=secret", std::chrono::seconds(1));
    EXPECT_EQ(ws.read(), "hello");
    ws.send("three");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ws.read_type("export"), std::nullopt),
                            "the last message skipped: echo: three");
  }
  {
    sorvani::testing::WsClient ws(h.port(), "/ws?token=secret", std::chrono::seconds(1));
    EXPECT_EQ(ws.read(), "hello");
    // This stops the server that all the blocks share, so this block has to stay last.
    h.stop_server();
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ws.read_type("export"), std::nullopt),
                            "the socket closed while waiting for message of type \"export\"");
  }
}

}  // namespace
}  // namespace sorvani::http::testing
