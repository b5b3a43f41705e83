// The assistant's routes over real sockets: the studio on a loopback port,
// the fake provider as OpenAI and DeepSeek, curl and a raw client as the
// browser.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "assist/assistant.h"
#include "assist/routes/assist_routes.h"
#include "base/json/value.h"
#include "fake_provider_process.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "server/kernel/events.h"
#include "server/state/helpers.h"
#include "support/files.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"
#include "support/ws_client.h"

namespace sorvani::assist {
namespace {

using sorvani::testing::FakeProvider;
using sorvani::testing::TestStudio;

constexpr std::string_view kOpenAiKey = "sk-test-openai";
constexpr std::string_view kDeepSeekKey = "ds-test-deepseek";
// Three refusals in the keys test share this body: a key with a space, one with a quote and one of
// 401 characters.
constexpr const char* kNotAKeyReply =
    R"x({"error":"that does not look like an API key (it has spaces, quotes or is very long)"})x";

// The provider table pointed at the fake, both providers with a key.
std::shared_ptr<AssistantState> assist_routes_state(const FakeProvider& fake,
                                                    std::chrono::milliseconds keep_alive =
                                                        std::chrono::seconds(15)) {
  // The two paths differ on purpose: the first provider is reached under /v1, the second at the
  // bare address, which is why the DeepSeek test sees GET /models and not GET /v1/models.
  ProviderAddresses addresses{fake.base() + "/v1", fake.base()};
  auto assistant = new_assistant({}, nullptr, addresses);
  // The table is addressed by position: 0 is openai and 1 is deepseek, the order in which the
  // providers route lists them. The tests that clear a key rely on the same positions.
  assistant->providers[0].key = std::string(kOpenAiKey);
  assistant->providers[0].key_source = "environment";
  assistant->providers[1].key = std::string(kDeepSeekKey);
  assistant->providers[1].key_source = "environment";
  assistant->chat_keep_alive = keep_alive;
  return assistant;
}

sorvani::testing::TestStudioOptions assist_studio_options(std::shared_ptr<AssistantState> assistant) {
  sorvani::testing::TestStudioOptions options;
  options.assistant = std::move(assistant);
  return options;
}

sorvani::testing::HttpReply post_chat(const TestStudio& studio, const std::string& body) {
  // Curl returns once the reply is over, so this suits only chats whose stream ends; the test with
  // a silent provider uses a raw client instead. --data-binary sends the body unchanged, though
  // curl would take one beginning with @ as a file name.
  return sorvani::testing::curl(studio.url("/api/assist/chat"),
                                {"-N", "-X", "POST", "-H", "Authorization: Bearer " +
                                     std::string(sorvani::testing::kStudioToken),
                                 "-H", "Content-Type: application/json", "--data-binary", body});
}

// The request as the fake got it, without the lines that change from run
// to run (the port in Host) or with curl's version.
std::string assist_stable_request(std::string request) {
  std::string out;
  std::size_t at = 0;
  // The request must hold a whole head, ended by a blank line. "GET / HTTP/1.1\r\nHost: x\r\nA:
  // b\r\n\r\nbody" comes out as "GET / HTTP/1.1\nA: b\n\nbody\n": Host is gone, the head has plain
  // newlines and the body is untouched.
  const std::size_t head_end = request.find("\r\n\r\n");
  while (at < head_end) {
    const std::size_t end = request.find("\r\n", at);
    const std::string line = request.substr(at, end - at);
    if (!line.starts_with("Host:")) out += line + "\n";
    // For the last header line, end equals head_end, so this step lands past head_end and stops
    // the loop before the blank line is taken for a header.
    at = end + 2;
  }
  return out + "\n" + request.substr(head_end + 4) + "\n";
}

// Every request the studio sends a provider for a chat, byte for byte:
// the responses style's keys in byte order (input, model, store, stream,
// tools), the chat-completions body as messages, model, stream, tools.
sorvani::testing::Outputs request_case(const sorvani::testing::TextCase& c) {
  // The fake is made first because the studio's provider table needs its port. Locals are
  // destroyed in reverse, so the studio also stops before its provider does.
  FakeProvider fake;
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto reply = post_chat(studio, c.text("chat"));
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Request 1 is the chat only when the case names a model; without one, the model listing would
  // come first and the chat second.
  return {{"request", assist_stable_request(fake.request(1).value_or(""))}};
}

SORVANI_TEXT_CASES(AssistChatRequests, "tests/assist/routes/cases/requests", request_case);

TEST(AssistChatRoute, StreamsTheModelTextToolCallsAndDone) {
  FakeProvider fake({"--tool", "get_session:{\"x\":1}", "--text", "hi \"there\"\n"});
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto reply =
      post_chat(studio, R"({"provider":"deepseek","messages":[{"role":"user","content":"hello"}]})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply.headers.get("Cache-Control"), "no-cache");
  // In the raw string \" and \n are two characters each, the JSON escapes of the quote and newline
  // the fake was given. Escaped, the text stays on a single data: line, and the real blank line
  // after it ends the event.
  const std::string text = R"(data: {"type":"text","text":"hi \"there\"\n"})" "\n\n";
  // The whole body is compared, so order counts: the chosen model first, then the text, the tool
  // calls and done. The text is expected twice, as two events, which shows that pieces are passed
  // on separately and not joined.
  EXPECT_EQ(reply.body, "event: model\ndata: deepseek-chat\n\n" + text + text +
                            R"(data: {"type":"tool_calls","calls":[{"id":"call_0","name":"get_session","arguments":"{\"x\":1}"}],"reasoning":""})"
                            "\n\n"
                            R"(data: {"type":"done"})"
                            "\n\n");
  // The default model was listed once, then the chat asked for.
  EXPECT_TRUE(fake.request(1).value_or("").starts_with("GET /models HTTP/1.1\r\n"));
  EXPECT_TRUE(fake.request(2).value_or("").starts_with("POST /chat/completions HTTP/1.1\r\n"));
}

TEST(AssistChatRoute, ACharacterSplitAcrossPiecesArrivesWhole) {
  // ü is two bytes (C3 BC) and € is three (E2 82 AC), so pieces of one byte cut through both
  // characters. The studio has to hold back an unfinished character until its last byte is there.
  FakeProvider fake({"--chunk-bytes", "1", "--deltas", "1", "--text", "\xC3\xBC\xE2\x82\xAC"});
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto reply = post_chat(
      studio, R"({"provider":"openai","model":"gpt-4.1","tools":false,"messages":[]})");
  EXPECT_NE(reply.body.find(R"(data: {"type":"text","text":"ü€"})"), std::string::npos) << reply.body;
  // EF BF BD is U+FFFD, the replacement character that decoding each piece on its own would leave
  // behind.
  EXPECT_EQ(reply.body.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(AssistChatRoute, RefusalsBeforeTheStream) {
  // The only model on offer makes embeddings, so the case with an empty model name finds no
  // default to chat with.
  FakeProvider fake({"--models", R"({"data":[{"id":"text-embedding-3-small"}]})"});
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"provider":"openai","model":"gpt\r4","messages":[]})", 400,
       R"({"error":"a model name cannot hold a carriage return or a NUL character"})"},
      {R"({"provider":"openai","model":"gpt\u00004","messages":[]})", 400,
       R"({"error":"a model name cannot hold a carriage return or a NUL character"})"},
      {R"({"provider":"ollama","messages":[]})", 502, R"({"error":"unknown provider ollama"})"},
      {R"({"provider":"openai","model":"","messages":[]})", 502,
       R"({"error":"openai: the key lists no chat model"})"},
  };
  for (const Case& c : cases) {
    const auto reply = post_chat(studio, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
}

TEST(AssistChatRoute, ASilentProviderGetsCommentsAndALeavingClientClosesItsConnection) {
  FakeProvider fake({"--hold"});
  // With 100 ms in place of the default 15 seconds, the three keep-alive comments below arrive in
  // well under a second.
  TestStudio studio(assist_studio_options(assist_routes_state(fake, std::chrono::milliseconds(100))));
  {
    // A raw client can read the stream piece by piece while it is still open, and can leave in the
    // middle of it.
    sorvani::testing::HttpClient client(studio.port());
    const std::string body = R"({"provider":"deepseek","model":"m","messages":[]})";
    client.send("POST /api/assist/chat HTTP/1.1\r\nHost: x\r\n" + sorvani::testing::json_headers() +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    auto head = client.read_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(client.read_chunk(), "event: model\ndata: m\n\n");
    // A line starting with a colon is a comment in an event stream: browsers ignore it, but it
    // keeps bytes moving while the provider is silent.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read_chunk(), ":\n\n");
  }  // the browser goes away
  // Leaving the block destroyed the client. The chat named its model, so no listing went before it
  // and connection 1 is the chat's own; the studio must drop it although the provider never
  // finished its answer.
  EXPECT_TRUE(fake.wait_closed(1, std::chrono::seconds(10)));
}

TEST(AssistChatRoute, AProviderErrorArrivesInTheStream) {
  FakeProvider fake({"--status", "401"});
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto reply = post_chat(studio, R"({"provider":"openai","model":"gpt-4.1","messages":[]})");
  // The model event has already gone out when the provider refuses, so the status line can no
  // longer carry the failure. It comes as an error event instead, and no done event follows it.
  EXPECT_EQ(reply.body, "event: model\ndata: gpt-4.1\n\n"
                        R"(data: {"type":"error","message":"OpenAI (401 Unauthorized): bad key"})"
                        "\n\n");
}

TEST(AssistModelsRoute, ListsPicksAndAnswersFromTheCache) {
  FakeProvider fake;
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  for (int i = 0; i < 2; ++i) {
    const auto reply = sorvani::testing::call(studio.port(), "GET", "/api/assist/models?provider=openai",
                                              sorvani::testing::bearer());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"default":"gpt-4.1","models":["gpt-4.1","gpt-4o"]})");
  }
  // Two identical answers from one provider request: the second came from the cache.
  EXPECT_EQ(fake.requests(), 1);
  const auto unknown = sorvani::testing::call(studio.port(), "GET", "/api/assist/models?provider=ollama",
                                              sorvani::testing::bearer());
  EXPECT_EQ(unknown.status, 502);
  EXPECT_EQ(unknown.body, R"({"error":"unknown provider ollama"})");
}

TEST(AssistProvidersRoute, ShowsWhereKeysCameFromNeverTheKeys) {
  FakeProvider fake;
  auto assistant = assist_routes_state(fake);
  // Key and source are cleared together, since the listing reports them separately, as available
  // and key_source.
  assistant->providers[1].key.reset();
  assistant->providers[1].key_source.reset();
  TestStudio studio(assist_studio_options(assistant));
  const auto reply =
      sorvani::testing::call(studio.port(), "GET", "/api/assist/providers", sorvani::testing::bearer());
  // Comparing the entire body also proves that no key text slips in under some other member.
  EXPECT_EQ(reply.body,
            R"([{"id":"openai","label":"OpenAI","available":true,"key_source":"environment"},)"
            R"({"id":"deepseek","label":"DeepSeek","available":false,"key_source":null}])");
  EXPECT_EQ(sorvani::testing::call(studio.port(), "GET", "/api/assist/providers").status, 401);
}

TEST(AssistKeysRoute, SavesASecretFileTestsTheKeyAndRefusesWhatIsNoKey) {
  FakeProvider fake;
  auto assistant = assist_routes_state(fake);
  assistant->providers[0].key.reset();
  assistant->providers[0].key_source.reset();
  TestStudio studio(assist_studio_options(assistant));
  const auto keys = studio.home() / "keys.env";
  // The old entry sits in the middle and ends in CRLF, so the test can tell a rewrite that
  // respects the neighbouring lines from one that does not.
  sorvani::testing::write_text(keys, "# mine\nOPENAI_API_KEY=old\r\nOTHER=1\n");
  const auto post = [&](const std::string& body) {
    return sorvani::testing::call(studio.port(), "POST", "/api/app/keys",
                                  sorvani::testing::json_headers(), body);
  };
  // The blanks around the key are trimmed before it is used: "  sk-new  " is saved and sent as
  // "sk-new".
  const auto saved = post(R"({"provider":"openai","key":"  sk-new  "})");
  EXPECT_EQ(saved.status, 200);
  // The saved key's source is the path of the file. Had the file come out empty, source would be
  // empty too and the comparison below would fail.
  const std::string source = sorvani::testing::read_text(keys).empty() ? "" : keys.string();
  EXPECT_EQ(saved.body, R"({"check":{"models":2,"ok":true},"providers":[{"available":true,"id":"openai","key_source":)" +
                            std::string("\"") + source + R"(","label":"OpenAI"},{"available":true,"id":"deepseek","key_source":"environment","label":"DeepSeek"}]})");
  // The old line is taken out and the new one added at the end, so OTHER=1 moves up while the
  // comment and the other variable survive.
  EXPECT_EQ(sorvani::testing::read_text(keys), "# mine\nOTHER=1\nOPENAI_API_KEY=sk-new\n");
  struct stat info{};
  ASSERT_EQ(::stat(keys.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The key travelled only as the bearer of the test listing.
  EXPECT_NE(fake.request(1).value_or("").find("Authorization: Bearer sk-new\r\n"), std::string::npos);

  const struct {
    std::string body;
    std::string reply;
  } refusals[] = {
      {R"({"provider":"nope","key":"x"})", R"({"error":"unknown provider nope"})"},
      {R"({"provider":"openai","key":"sk one"})",
       kNotAKeyReply},
      {R"({"provider":"openai","key":"sk\"one"})",
       kNotAKeyReply},
      {R"({"provider":"openai","key":")" + std::string(401, 'k') + "\"}",
       kNotAKeyReply},
  };
  for (const auto& r : refusals) {
    const auto reply = post(r.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, r.reply);
  }
  // The longest key accepted: 400 characters pass here, where 401 were refused above.
  EXPECT_EQ(post(R"({"provider":"openai","key":")" + std::string(400, 'k') + "\"}").status, 200);

  // A key of blanks only trims to nothing, which means removal and not a refusal. There is then no
  // key to test, hence the null check, and the file loses just that line.
  const auto removed = post(R"({"provider":"openai","key":"   "})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_TRUE(removed.body.starts_with(R"({"check":null,"providers":[{"available":false,"id":"openai","key_source":null)"))
      << removed.body;
  EXPECT_EQ(sorvani::testing::read_text(keys), "# mine\nOTHER=1\n");
}

TEST(AssistKeysRoute, AFailedSaveLeavesTheOldFileAndTheTableAsTheyWere) {
  FakeProvider fake;
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto keys = studio.home() / "keys.env";
  const std::string old = "OPENAI_API_KEY=kept\n";
  sorvani::testing::write_text(keys, old);
  sorvani::testing::HttpReply reply;
  {
    // The old file is 20 bytes and the new one would need 43, so the write fails partway. The
    // inner block ends the cap before the file is read back.
    sorvani::testing::FileSizeCap cap(old.size());
    reply = sorvani::testing::call(studio.port(), "POST", "/api/app/keys",
                                   sorvani::testing::json_headers(),
                                   R"({"provider":"openai","key":"sk-much-longer-than-the-cap"})");
  }
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":"could not write )" + keys.string() + ": "))
      << reply.body;
  EXPECT_EQ(sorvani::testing::read_text(keys), old);
  const auto listed = list_providers(studio.state().subsystems.get<AssistantState>());
  // The table must not run ahead of the file: the source stays "environment". The request count of
  // 0 shows that a key is not tried at the provider when it could not be saved.
  EXPECT_EQ(listed[0].key_source, "environment");
  EXPECT_EQ(fake.requests(), 0);
}

TEST(AssistKeysRoute, KeepsLinesOfAnotherEncodingAndNeverReplacesWhatDoesNotRead) {
  FakeProvider fake;
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  const auto keys = studio.home() / "keys.env";
  // E9 followed by a space is é in Latin-1 but invalid UTF-8. The line must come back byte for
  // byte, so the file cannot be passed through a decoder that repairs or rejects text.
  sorvani::testing::write_text(keys, "# caf\xE9 keys\nOPENAI_API_KEY=old\n");
  const auto post = [&](const std::string& body) {
    return sorvani::testing::call(studio.port(), "POST", "/api/app/keys",
                                  sorvani::testing::json_headers(), body);
  };
  EXPECT_EQ(post(R"({"provider":"openai","key":"sk-2"})").status, 200);
  EXPECT_EQ(sorvani::testing::read_text(keys), "# caf\xE9 keys\nOPENAI_API_KEY=sk-2\n");

  std::filesystem::remove(keys);
  // A folder now stands where the file was, so reading it fails. The folder within shows
  // afterwards that nothing was removed or replaced to make room for the new key.
  std::filesystem::create_directories(keys / "inside");
  const auto refused = post(R"({"provider":"openai","key":"sk-3"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.body.starts_with(R"({"error":"could not read )" + keys.string() + ": "))
      << refused.body;
  EXPECT_TRUE(std::filesystem::is_directory(keys / "inside"));
  const auto listed = list_providers(studio.state().subsystems.get<AssistantState>());
  EXPECT_EQ(listed[0].key_source, keys.string());  // still the saved key of the first post
}

// A render's end as the render job tells it, with its master bounce.
json::Value assist_render_done(const std::string& revision) {
  json::Value::Object m;
  m.emplace("channel", json::Value("loudness.integrated"));
  m.emplace("floor", json::Value(0.1));
  m.emplace("unit", json::Value("LUFS"));
  // More digits than the model is shown: the request checked further down has -9.412 for this
  // value and 0.1000 for the floor.
  m.emplace("value", json::Value(-9.41234));
  json::Value::Object master;
  master.emplace("id", json::Value("master"));
  master.emplace("kind", json::Value("master"));
  master.emplace("measurements", json::Value(json::Value::Array{json::Value(std::move(m))}));
  json::Value::Object report;
  report.emplace("bounces", json::Value(json::Value::Array{json::Value(std::move(master))}));
  json::Value::Object members;
  members.emplace("report", json::Value(std::move(report)));
  members.emplace("revision", json::Value(revision));
  members.emplace("state", json::Value("done"));
  return server::studio_event("render", std::move(members));
}

std::string assist_runtime_record(TestStudio& studio) {
  // The flush brings the file up to date with the graph in memory; without it the read could miss
  // a fact just recorded.
  EXPECT_TRUE(studio.runtime_graph().flush().ok());
  return sorvani::testing::read_text(studio.home() / ".sorvani" / "runtime.json");
}

bool assist_wait_for(const std::function<bool()>& done) {
  // 500 tries with 20 ms between them give the condition about ten seconds, plus the time its own
  // calls take.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Starts the follower of renders and waits until it listens to the
// studio's events, so the render told next reaches it.
void start_following_renders(TestStudio& studio) {
  // Counted before the start, because other receivers may be there already; only a rise above this
  // number tells that the follower has joined.
  const std::size_t listening = studio.kernel().events->sender.receiver_count();
  start_distinctions_after_renders(studio.shared_state());
  // ASSERT_TRUE leaves only this helper. The calling test is marked as failed but runs on.
  ASSERT_TRUE(assist_wait_for([&] { return studio.kernel().events->sender.receiver_count() > listening; }));
}

TEST(AssistDistinctions, AfterARenderTheFindingReachesTheBrowsersAndIsRecorded) {
  // The answer wraps its JSON in prose and spells names loosely. What is expected below is the
  // list in lower case with underscores, sorted, and without poor_lows.
  FakeProvider fake({"--answer", "Sure: {\"distinctions\": [\"Wide Stereo\", \"poor_lows\", \"sub heavy\"]}"});
  auto options = assist_studio_options(assist_routes_state(fake));
  options.kernel_routes = true;
  TestStudio studio(std::move(options));
  studio.open_directly("demo");
  // The token travels in the address because a browser cannot set an Authorization header on a
  // WebSocket.
  sorvani::testing::WsClient browser(studio.port(), "/ws?token=" + std::string(sorvani::testing::kStudioToken));
  ASSERT_TRUE(browser.read());  // the greeting
  start_following_renders(studio);
  server::broadcast_event(studio.state(), assist_render_done("r0007"));
  std::string told;
  std::string delta;
  // The two messages may come in either order with others in between, so each is kept when it is
  // seen and the loop ends once both are there.
  while (told.empty() || delta.empty()) {
    std::optional<std::string> message = browser.read();
    ASSERT_TRUE(message) << "told: " << told << " delta: " << delta;
    if (message->find("\"kind\":\"distinctions\"") != std::string::npos) told = *message;
    if (message->starts_with("{\"type\":\"delta\"") &&
        message->find("demo.master.master.distinctions") != std::string::npos) {
      delta = *message;
    }
  }
  EXPECT_EQ(told,
            R"({"type":"app","event":{"distinctions":["sub_heavy","wide_stereo"],"kind":"distinctions","model":"gpt-4.1","revision":"r0007"}})");
  // The record holds the finding before the browsers hear of it (as the
  // next start reads it: runtime.json with its journal).
  const auto restored = graph::load_runtime_snapshot(studio.home());
  ASSERT_TRUE(restored.has_value());
  const std::string record = write_json_pretty(*restored);
  EXPECT_NE(record.find("demo.master.master.distinctions"), std::string::npos);
  EXPECT_NE(record.find("\"origin\": \"model:gpt-4.1\""), std::string::npos);
  // No model was named, so request 1 is the listing that yields gpt-4.1 and request 2 is the
  // question itself.
  const std::string request = fake.request(2).value_or("");
  EXPECT_NE(request.find("loudness.integrated = -9.412 LUFS (resolved to 0.1000)\\n"), std::string::npos);
  // The keys are in byte order, so stream right after model, then the closing brace, means the
  // question has no store key and offers no tools, and asks for the answer in one piece.
  EXPECT_NE(request.find(R"(,"model":"gpt-4.1","stream":false})"), std::string::npos);
}

TEST(AssistDistinctions, ARefusedCallLeavesAnAnomaly) {
  FakeProvider fake({"--status", "401"});
  TestStudio studio(assist_studio_options(assist_routes_state(fake)));
  studio.open_directly("demo");
  start_following_renders(studio);
  server::broadcast_event(studio.state(), assist_render_done("r0001"));
  // The follower works in the background, so the record is flushed and read again until the note
  // turns up.
  ASSERT_TRUE(assist_wait_for([&] {
    return assist_runtime_record(studio).find("demo.master.master.note") != std::string::npos;
  }));
  const std::string record = assist_runtime_record(studio);
  EXPECT_NE(record.find("\"magnitude\": \"model rung: OpenAI (401 Unauthorized): bad key\""),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\"kind\": \"anomaly\""), std::string::npos);
  // A failed call must stay silent towards the browsers: the anomaly is in the record, but no
  // finding is announced.
  for (const std::string& event : studio.take_events()) {
    EXPECT_EQ(event.find("\"kind\":\"distinctions\""), std::string::npos);
  }
}

}  // namespace
}  // namespace sorvani::assist
