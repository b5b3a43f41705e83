// The /ws status channel over real sockets: the upgrade's refusals, the
// greeting, relayed studio events and a view that falls behind.

#include <gtest/gtest.h>

#include "graph/runtime_record.h"

#include "base/json/value.h"
#include "fake_ollama_process.h"
#include "kernel_fixture.h"
#include "graph/runtime_store.h"

namespace sorvani::kernel::testing {
namespace {

using sorvani::testing::FakeOllama;
using sorvani::testing::TempFolder;

// The upgrade request spelled out by hand, so that curl can send it and read a refusal as an
// ordinary HTTP reply. The version is a parameter because one case needs a wrong one.
std::vector<std::string> handshake_headers(std::string_view version = "13") {
  return {"Connection: Upgrade", "Upgrade: websocket",
          "Sec-WebSocket-Version: " + std::string(version),
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
}

// The token goes in the query because a browser's WebSocket cannot set an Authorization header. It
// is inserted unescaped, which works for kToken's letters, digits and hyphens.
std::string ws_target(std::string_view token = kToken) {
  return "/ws?token=" + std::string(token);
}

// Each case spoils one part of the request and leaves the others valid, so the status and the text
// point to a single check. A missing or repeated token is a malformed query and gets 400; a token
// that is present but wrong, even an empty one, gets 401.
TEST(StatusChannelUpgrade, RefusalsComeInTheirOrder) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body_part;
  };
  const std::string token(kToken);
  const Case cases[] = {
      {"no query", "/ws", handshake_headers(), 400,
       "Failed to deserialize query string: missing field `token`"},
      {"token twice", "/ws?token=" + token + "&token=" + token, handshake_headers(), 400,
       "Failed to deserialize query string: duplicate field `token`"},
      {"token only in the header", "/ws",
       [] {
         // The bearer header is valid here, yet the reply is still 400: the channel takes the
         // token from the query alone.
         auto h = handshake_headers();
         h.push_back(bearer());
         return h;
       }(),
       400, "token"},
      {"plain page load", ws_target(), {}, 400, "Connection"},
      {"version 8", ws_target(), handshake_headers("8"), 400, "Sec-WebSocket-Version"},
      {"head", ws_target(), handshake_headers(), 405, ""},
      {"wrong token", ws_target("nope"), handshake_headers(), 401,
       R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})"},
      {"empty token", "/ws?token=", handshake_headers(), 401, "token missing or rejected"},
      {"a prefix of the token", ws_target(token.substr(0, 5)), handshake_headers(), 401,
       "token missing or rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The method follows from the expected status, so any further case that expects 405 would be
    // sent as HEAD too.
    const HttpReply reply =
        request(server.port(), c.status == 405 ? "HEAD" : "GET", c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // An empty body_part is found in every body, so the HEAD case, whose reply carries none,
    // checks only the status and the header.
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
    EXPECT_EQ(reply.headers.get("Access-Control-Allow-Origin"), "*");
  }
}

TEST(StatusChannelUpgrade, TokenIsTrimmedAndOtherKeysIgnored) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  const std::string token(kToken);
  // In a query both "%20" and "+" stand for a space, so the first two targets carry the token with
  // white space around it once decoded.
  for (const std::string& target :
       {"/ws?token=%20" + token + "%20", "/ws?token=++" + token + "+", "/ws?x=1&token=" + token}) {
    SCOPED_TRACE(target);
    WsClient client(server.port(), target);
    // A first message can only arrive after the upgrade was accepted, so one read is proof enough.
    EXPECT_TRUE(client.read().has_value());
  }
}

TEST(StatusChannel, GreetsWithHelloThenStatus) {
  FakeOllama ollama({"--model", "llama3.2:latest"});
  TempFolder root;
  ollama::OllamaOptions fake = quiet_ollama();
  fake.endpoint = ollama.endpoint();
  KernelOptions options = test_options(root.path(), std::move(fake));
  RuntimeSnapshot snapshot;
  snapshot.record = 41;
  // Saved under the root before the server is built, so the greeting carries record 41; a fresh
  // root gives 0, as the lagging test shows.
  ASSERT_TRUE(graph::save_runtime_snapshot_file(graph::runtime_record_file(root.path()), snapshot));
  KernelServer server(std::move(options));

  WsClient client(server.port(), ws_target());
  EXPECT_EQ(client.read(), R"({"type":"hello","version":"0.2.0","record":41})");
  EXPECT_EQ(client.read(),
            R"({"type":"status","status":{"fl_watching":null,"fl_exports_seen":0,"ollama_endpoint":")" +
                ollama.endpoint() +
                R"(","ollama_model":"llama3.2","ollama_models":["llama3.2:latest"],"ollama_reachable":true}})");
}

TEST(StatusChannel, RelaysStudioEventsAndGraphDeltasToEveryView) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  WsClient first(server.port(), ws_target());
  WsClient second(server.port(), ws_target());
  // Both greetings are read from both views before anything is published. That shows each session
  // is up, and it leaves the published messages as the next ones to read.
  for (WsClient* client : {&first, &second}) {
    ASSERT_TRUE(client->read());  // hello
    ASSERT_TRUE(client->read());  // status
  }
  json::Value event = json::Value::object();
  event["kind"] = "session";
  event["name"] = "untitled";
  publish_studio_event(server.state(), event);
  // The node does not exist yet, so attaching a chunk raises it first. Both deltas travel in one
  // message, in that order.
  auto deltas = server.runtime_graph().change_blocking(
      [](graph::RuntimeGraph& graph) { graph::attach_chunk(graph, "render.mix", "measurement"); });
  publish(server.state(), DeltaMessage{std::move(deltas)});
  for (WsClient* client : {&first, &second}) {
    EXPECT_EQ(client->read(), R"({"type":"app","event":{"kind":"session","name":"untitled"}})");
    EXPECT_EQ(client->read(),
              R"({"type":"delta","deltas":[{"kind":"node_raised","tau":"render.mix"},)"
              R"({"kind":"chunk_attached","tau":"render.mix","chunk":"measurement"}]})");
  }
}

TEST(StatusChannel, BrowserFramesAreIgnored) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  WsClient client(server.port(), ws_target());
  ASSERT_TRUE(client.read());
  ASSERT_TRUE(client.read());
  // The frame looks like one of the server's own messages. The next message read is the published
  // event, so the frame was neither answered ahead of it nor the end of the session.
  client.send(R"({"type":"hello"})");
  publish_studio_event(server.state(), json::Value::object());
  EXPECT_EQ(client.read(), R"({"type":"app","event":{}})");
}

// A view that falls behind is told how many messages it lost and goes on
// from the oldest one the channel still holds. The messages are published
// while the session waits for Ollama, after its hello, so the view is
// certain to be behind when it reads the channel.
TEST(StatusChannel, LaggingViewIsToldAndContinues) {
  FakeOllama slow({"--mode", "slow", "--delay-ms", "800"});
  TempFolder root;
  ollama::OllamaOptions fake = quiet_ollama();
  fake.endpoint = slow.endpoint();
  // Must be longer than the fake's 800 ms delay: with a shorter limit the session would give up
  // early, and the time in which it is not reading the channel would shrink.
  fake.model_list_time_limit = std::chrono::milliseconds(5000);
  KernelOptions options = test_options(root.path(), std::move(fake));
  // Ten events go into a channel that holds four: 0 to 5 are dropped and 6 to 9 remain, which
  // gives the "6 messages behind" and the loop from 6 below.
  options.event_capacity = 4;
  KernelServer server(std::move(options));

  WsClient client(server.port(), ws_target());
  // Reading the hello before publishing matters for the count: the view has its place in the
  // channel by then, so all ten events are meant for it.
  ASSERT_EQ(client.read(), R"({"type":"hello","version":"0.2.0","record":0})");
  // All ten have to be published while the status is still waiting for Ollama; a session already
  // reading the channel could take some of them in time and lose fewer.
  for (int i = 0; i < 10; ++i) {
    json::Value event = json::Value::object();
    event["kind"] = "n";
    event["i"] = i;
    publish_studio_event(server.state(), event);
  }
  auto status = client.read();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with(R"({"type":"status")")) << *status;
  EXPECT_EQ(client.read(), R"({"type":"error","message":"this view fell 6 messages behind and reloaded"})");
  for (int i = 6; i < 10; ++i) {
    // The keys come out as "i" then "kind" although "kind" was set first: the order of assignment
    // does not show in the text.
    EXPECT_EQ(client.read(), R"({"type":"app","event":{"i":)" + std::to_string(i) +
                                 R"(,"kind":"n"}})");
  }
  // Once it has caught up, the view gets new events as usual, with no second lag message.
  publish_studio_event(server.state(), json::Value::object());
  EXPECT_EQ(client.read(), R"({"type":"app","event":{}})");
}

}  // namespace
}  // namespace sorvani::kernel::testing
