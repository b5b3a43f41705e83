// The server and router over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/server.h"
#include "harness.h"
#include "support/temp_folder.h"
#include "studio_routes.h"

namespace sorvani::http::testing {
namespace {

// Ends with its own line break so that it can be joined directly to other header lines.
const std::string kAuth = "Authorization: Bearer " + std::string(kToken) + "\r\n";
const std::string kVary =
    "origin, access-control-request-method, access-control-request-headers";

// Each header line in `extra` must end in \r\n; the last \r\n added here is the blank line that
// closes the head.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
         std::string(extra) + "\r\n";
}

// Always declares the true body length, so tests that need a false or missing length write their
// request by hand.
std::string post(std::string_view target, std::string_view headers,
                 std::string_view body) {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
         std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string header(const Reply& r, std::string_view name) {
  return std::string(r.headers.get(name).value_or("<none>"));
}

TEST(HttpServer, UnknownPathsGetJsonUnderApiAndMediaAndTheFallbackElsewhere) {
  Harness h(studio_router());
  struct Case {
    std::string target;
    int status;
    std::string content_type;
    std::string body;
  };
  // The fallback answers 200 with the page even for a path that looks like a script, while unknown
  // paths under /api and /media must stay errors that a program can parse.
  const Case cases[] = {
      {"/api/nothing", 404, "application/json", R"({"error":"not found"})"},
      {"/api/app/nothing", 404, "application/json", R"({"error":"not found"})"},
      {"/media/nothing/at/all", 404, "application/json", R"({"error":"not found"})"},
      {"/", 200, "text/html", "page"},
      {"/assets/index-0000.js?x=1", 200, "text/html", "page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = request(h.port(), get(c.target, kAuth));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Type"), c.content_type);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(HttpServer, KernelRouterAloneAnswersUnknownPathsWithEmpty404AndCors) {
  Harness h(kernel_router());
  // No token is sent, yet the answer is 404 and not 401. With no custom fallback in the router,
  // the CORS layer covers unknown paths as well.
  const Reply r = request(h.port(), get("/other"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(r, "Vary"), kVary);
}

TEST(HttpServer, KnownPathWithOtherMethodGets405WithAllow) {
  Harness h(studio_router());
  // Sent without a token: the 405 is decided before the token would matter, and it still carries
  // the CORS headers of the path.
  Reply r = request(h.port(), "PUT /api/file HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(header(r, "Allow"), "GET,HEAD,POST");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");

  // An app path: no CORS layer, and OPTIONS is just another method.
  r = request(h.port(), get("/api/app/pad/take", kAuth));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(header(r, "Allow"), "POST");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "<none>");
  r = request(h.port(), "OPTIONS /api/app/pad/take HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.status, 405);
}

TEST(HttpServer, HeadIsServedByGetWithoutBodyAndKeepsTheConnection) {
  Harness h(studio_router());
  Client client(h.port());
  client.send("HEAD /api/status HTTP/1.1\r\nHost: x\r\n" + kAuth + "\r\n");
  // The flag tells the client not to wait for the body that Content-Length announces.
  auto head = client.read_reply(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length a GET would have: {"state":"ready"} is 17 bytes.
  EXPECT_EQ(header(*head, "Content-Length"), "17");
  EXPECT_EQ(header(*head, "Content-Type"), "application/json");

  // No body bytes followed the head: the next reply parses cleanly.
  client.send(get("/api/status", kAuth));
  auto next = client.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, R"({"state":"ready"})");
}

// A body the program carries is sent from where it lies, with its length,
// and a HEAD reply tells the same length without sending it.
TEST(HttpServer, StaticBodyIsSentWithItsLengthAndLeftOutOfHead) {
  // Static storage keeps the bytes valid after the handler has returned, while the reply is still
  // being written.
  static constexpr std::string_view kCarried = "carried bytes, never copied";
  Router router;
  router.get("/carried", open_access([](Request&) -> boost::asio::awaitable<Response> {
    Response reply;
    reply.headers.set("Content-Type", "text/plain");
    // Set as well to show which one wins: this text has 33 bytes and the static one 27, so a wrong
    // choice would show in Content-Length as well as in the body.
    reply.body = "ignored when a static body is set";
    reply.static_body = kCarried;
    co_return reply;
  }));
  Harness h(std::move(router));
  Client client(h.port());
  client.send("HEAD /carried HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = client.read_reply(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(header(*head, "Content-Length"), std::to_string(kCarried.size()));
  client.send(get("/carried"));
  auto full = client.read_reply();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(full->body, kCarried);
}

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  Harness h(studio_router());
  Client client(h.port());
  // Two requests sent back to back before either reply is read.
  client.send(get("/api/status", kAuth) + post("/api/file", kAuth, "x"));
  // Replies must come back in the order of the requests, as nothing else on the connection ties
  // one to the other.
  auto first = client.read_reply();
  auto second = client.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, R"({"state":"ready"})");
  EXPECT_EQ(second->body, "POST file");
}

TEST(HttpServer, PathParametersAndQueryAreDecoded) {
  Harness h(studio_router());
  struct Case {
    std::string target;
    std::string body;
  };
  // The token travels as "t" in the query because these requests carry no Authorization header. A
  // "+" stays a plus in the path but turns into a space in the query, so "a+b" is kept while
  // "q=x+y%26z" reads as "x y&z".
  const Case cases[] = {
      {"/media/bounce/r%2012/mix%2Ewav?t=" + std::string(kToken), "r 12|mix.wav"},
      {"/media/bounce/a+b/c?t=" + std::string(kToken), "a+b|c"},
      {"/media/static/assets/b%20c.js?t=" + std::string(kToken) + "&q=x+y%26z",
       "assets/b c.js|t=" + std::string(kToken) + "|q=x y&z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = request(h.port(), get(c.target));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
  // A parameter never matches an empty segment.
  EXPECT_EQ(request(h.port(), get("/media/bounce//mix.wav", kAuth)).status, 404);
}

TEST(HttpServer, JsonBodyRefusalsArePlainTextWithFixedTexts) {
  Harness h(studio_router());
  struct Case {
    std::string content_type;  // "" for none
    std::string body;
    int status;
    std::string text;
  };
  // The checks run in this order: content type (415), JSON syntax (400), then fit to the target
  // type (422). Columns count from 1, so in "{bad" the fault is at column 2, and "{\"a\":" ends
  // after column 5.
  const Case cases[] = {
      {"", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/jsonx", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{bad", 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 2"},
      {"application/json", "{\"a\":", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 5"},
      {"application/json", "{\"moves\":[]}", 422,
       "Failed to deserialize the JSON body into the target type: moves[2].program: "
       "invalid type: string \"a\", expected i32 at line 1 column 12"},
      {"application/json", "{}", 200, "read {}"},
      {"Application/Vnd.Studio+JSON; charset=utf-8", "[1]", 200, "read [1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body);
    // An empty content_type leaves the whole header line out, so the first case tests a missing
    // header and not an empty one.
    const std::string type = c.content_type.empty() ? "" : "Content-Type: " + c.content_type + "\r\n";
    const Reply r = request(h.port(), post("/api/run", kAuth + type, c.body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(HttpServer, DeclaredLengthAboveTheCeilingIsRefusedBeforeReading) {
  Harness h(studio_router());
  struct Case {
    std::string target;
    std::size_t declared;
  };
  // Each length is one byte over its limit: 101 against 100, and 2,097,153 against 2 MiB (2 * 1024
  // * 1024 = 2,097,152).
  const Case cases[] = {
      {"/api/app/pad/take", 101},     // the route's own ceiling of 100
      {"/api/run", 2'097'153},        // the default ceiling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Client client(h.port());
    // Only the head is sent. A server that waited for the body would not answer, so getting a
    // reply shows that the declared length was enough to refuse.
    client.send("POST " + c.target + " HTTP/1.1\r\nHost: x\r\n" + kAuth +
                "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(c.declared) + "\r\n\r\n");
    auto r = client.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded");
    // The connection cannot be reused: body bytes that were never read would be taken for the
    // start of the next request.
    EXPECT_EQ(header(*r, "Connection"), "close");
  }
  // At the ceiling the body is read.
  const std::string body(100, ' ');
  // The limit is inclusive: exactly 100 bytes pass.
  EXPECT_EQ(request(h.port(), post("/api/app/pad/take",
                                   kAuth + "Content-Type: application/json\r\n", body))
                .status,
            200);
}

TEST(HttpServer, ChunkedBodyGrowingPastTheCeilingIsRefused) {
  Harness h(studio_router());
  Client client(h.port());
  client.send("POST /api/app/pad/take HTTP/1.1\r\nHost: x\r\n" + kAuth +
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The chunk size is hexadecimal, 3c = 60. A chunked request declares no total, so the limit has
  // to be applied while reading: the first chunk fits, the second brings the sum to 120.
  const std::string chunk = "3c\r\n" + std::string(60, 'a') + "\r\n";
  client.send(chunk);
  client.send(chunk);  // 120 bytes in all, past 100
  auto r = client.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "Failed to buffer the request body: length limit exceeded");
}

TEST(HttpServer, CutOffBodyIsABufferingFailure) {
  Harness h(studio_router());
  Client client(h.port());
  // "zz" is not a hexadecimal chunk size, so reading the body fails for a reason other than its
  // length, and the answer is 400 instead of 413.
  client.send("POST /api/run HTTP/1.1\r\nHost: x\r\n" + kAuth +
              "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              "zz\r\n");
  auto r = client.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // Only the fixed start is compared; the rest describes the particular read error.
  EXPECT_TRUE(r->body.starts_with("Failed to buffer the request body: ")) << r->body;
}

TEST(HttpServer, MissingTokenIsRefusedBeforeAnyBodyByteIsRead) {
  Harness h(studio_router());
  struct Case {
    std::string what;
    std::string head;
    std::string body;
  };
  // The cases also fix the order of the checks. The wrong content type would give 415 and the
  // 1,000,000 bytes on /api/app/pad/take exceed its limit of 100, yet both get 401, so the token
  // is judged first. The app route answers with its own text in place of the kernel's.
  const Case cases[] = {
      {"kernel route, huge declared body",
       "POST /api/run HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Content-Length: 1000000\r\n\r\n",
       R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})"},
      {"kernel route, wrong content type and a wrong token",
       "POST /api/run HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\n"
       "Content-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n",
       R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})"},
      {"app route with its own reply",
       "POST /api/app/pad/take HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Content-Length: 1000000\r\n\r\n",
       R"({"error":"token missing or rejected; open the studio from its own window"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(h.port());
    client.send(c.head);  // and never the body
    auto r = client.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(header(*r, "Content-Type"), "application/json");
  }
}

TEST(HttpServer, CorsLayerAnswersPreflightsAndMarksKernelReplies) {
  Harness h(studio_router());
  // Browsers send preflights without credentials, so this one carries no token and must still get
  // 200.
  Reply r = request(h.port(),
                    "OPTIONS /api/status HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\n"
                    "Access-Control-Request-Method: GET\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(header(r, "Vary"), kVary);
  // Browsers do not accept the "*" origin together with credentials, so the layer must not
  // announce them.
  EXPECT_EQ(header(r, "Access-Control-Allow-Credentials"), "<none>");

  // Without a token: 401, still with the layer's headers.
  r = request(h.port(), get("/api/status", "Origin: http://a\r\n"));
  // Without these headers on the refusal, a page from another origin could not read the 401.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(r, "Vary"), kVary);

  // App paths get nothing from the kernel's layer.
  r = request(h.port(), get("/media/bounce/a/b?t=" + std::string(kToken)));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "<none>");
}

TEST(HttpServer, FailingHandlerGets500AndTheServerGoesOn) {
  Harness h(studio_router());
  Client client(h.port());
  client.send(get("/api/boom", kAuth));
  auto r = client.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "the handler failed: the handler broke");
  // Uses the same client on purpose: a failing handler costs one reply, not the connection.
  client.send(get("/api/status", kAuth));
  r = client.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(HttpServer, TakenPortIsAClearError) {
  Harness h(studio_router());
  // This context is never run, so the bind error has to come from start() itself and not from a
  // later callback.
  boost::asio::io_context io;
  ServerOptions taken;
  // The harness server still holds this port, which makes the second bind fail.
  taken.port = h.port();
  auto second = Server::start(io, std::make_shared<const Router>(studio_router()), taken);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(is_address_in_use(second.error()));
  EXPECT_EQ(second.error().message, "bind failed: address in use");
}

TEST(HttpServer, OtherBindFailuresCarryTheSystemErrorNumber) {
  // A documentation-only address: no interface of this machine has it.
  boost::asio::io_context io;
  ServerOptions elsewhere;
  elsewhere.address = "192.0.2.1";
  auto started = Server::start(io, std::make_shared<const Router>(studio_router()), elsewhere);
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(is_address_in_use(started.error()));
  // 99 is Linux's number for EADDRNOTAVAIL, so the expected text is tied to that platform.
  EXPECT_EQ(started.error().message, "bind failed: Cannot assign requested address (os error 99)");
}

TEST(HttpServer, FaultyRouterIsNotServed) {
  auto ok = [](Request&) -> boost::asio::awaitable<Response> { co_return empty_reply(200); };
  Router r;
  // The second registration is only recorded as a fault in the router; start() is where it becomes
  // an error.
  r.get("/a", ok).get("/a", ok);
  boost::asio::io_context io;
  auto started = Server::start(io, std::make_shared<const Router>(std::move(r)));
  ASSERT_FALSE(started.ok());
  // one_line() puts the outer context first and the router's own fault after it.
  EXPECT_EQ(started.error().one_line(),
            "the router cannot be served: route registered twice: GET /a");
}

TEST(HttpServer, StopLetsTheRunningRequestFinishAndClosesIdleConnections) {
  // Must outlive the harness, since the handler holds a reference to it. A promise can be set only
  // once, so "/slow" may be requested just once in this test.
  std::promise<void> entered;
  auto entered_future = entered.get_future();
  Router router;
  router.get("/slow", [&entered](Request&) -> boost::asio::awaitable<Response> {
    entered.set_value();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Keeps the handler suspended long enough for the stop to arrive while its request is still
    // running.
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return text_reply(200, "done");
  });
  // This router has no token check, so requests without a token are answered even though the
  // routes are not marked open.
  router.get("/fast", [](Request&) -> boost::asio::awaitable<Response> {
    co_return text_reply(200, "fast");
  });
  Harness h(std::move(router));

  Client idle(h.port());
  idle.send(get("/fast"));
  // Reading the whole reply leaves this connection open with no request in progress, which is the
  // idle state the stop has to close.
  ASSERT_TRUE(idle.read_reply());

  Client busy(h.port());
  busy.send(get("/slow"));
  // Without this wait the stop could come before the server had begun the request, and the test
  // would no longer cover a running handler.
  entered_future.wait();
  h.stop_server();

  auto r = busy.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  // The last reply tells the client that the connection ends here; both sockets must then be
  // closed by the server.
  EXPECT_EQ(header(*r, "Connection"), "close");
  EXPECT_TRUE(busy.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
}

TEST(HttpServer, CurlSeesHeadAndJsonReplies) {
  Harness h(studio_router());
  const std::string base = "http://127.0.0.1:" + std::to_string(h.port());
  const std::string auth = "Authorization: Bearer " + std::string(kToken);

  // -I makes curl send HEAD, and --noproxy "*" keeps proxy settings in the environment from
  // diverting the request.
  const std::string head = run_curl({"-sS", "--noproxy", "*", "-I", "-H", auth, base + "/api/status"});
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 17"), std::string::npos) << head;

  // --data turns the request into a POST. The -w text is printed directly after the body, which is
  // why the expected string ends in " 400".
  const std::string posted = run_curl({"-sS", "--noproxy", "*", "-H", auth, "-H",
                                       "Content-Type: application/json", "--data", "{bad",
                                       "-w", " %{http_code}", base + "/api/run"});
  EXPECT_EQ(posted,
            "Failed to parse the request body as JSON: expected value at line 1 column 2 400");
}

TEST(HttpServer, CurlUploadsThatAskToContinueAreReadOrRefusedByTheCeiling) {
  Harness h(studio_router());
  const std::string url = "http://127.0.0.1:" + std::to_string(h.port()) + "/api/run";
  struct Case {
    std::size_t size;
    std::string status;
  };
  // curl asks "Expect: 100-continue" for bodies of this size.
  const Case cases[] = {{1'500'000, "200"}, {3'000'000, "413"}};
  const sorvani::testing::TempFolder folder;  // several builds run this test at once
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = folder.file("upload.json");
    {
      // The inner block closes the stream, so the whole file is written out before curl opens it.
      std::ofstream out(path, std::ios::binary);
      out << std::string(c.size, ' ');
    }
    // The reply body goes to /dev/null, leaving just the status code in the output. --data-binary
    // sends the file byte for byte.
    const std::string status = run_curl(
        {"-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}", "-H",
         "Authorization: Bearer " + std::string(kToken), "-H",
         "Content-Type: application/json", "--data-binary", "@" + path, url});
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
}  // namespace sorvani::http::testing
