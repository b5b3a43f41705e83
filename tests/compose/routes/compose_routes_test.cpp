// POST /api/compose over real sockets, with the fake Ollama (tools/) as the
// model server. The case files hold the fake's options, the request and the
// reply; the tests below cover what has no fixed text: the client's own
// error words, time limits, the prompt the fake received, and requests
// answered side by side.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/http/server.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "compose/compose.h"
#include "fake_ollama_process.h"
#include "integrations/ollama/ollama_state.h"
#include "server/kernel/kernel_state.h"
#include "app/modules/modules.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::compose {
namespace {

constexpr std::string_view kToken = "compose-token-0123456789abc";

// The kernel API on a loopback port, asking the model at `endpoint`.
class ComposeServer {
 public:
  explicit ComposeServer(std::string endpoint, std::chrono::milliseconds limit = std::chrono::seconds(20))
      : runtime_(std::make_unique<async::Runtime>(async::RuntimeOptions{2, 8})) {
    kernel::KernelOptions options;
    options.token = std::string(kToken);
    options.root = root_.path();
    ollama::OllamaOptions composer;
    composer.endpoint = std::move(endpoint);
    composer.model = "composer:latest";
    composer.time_limit = limit;
    options.subsystems.add(std::make_shared<ollama::OllamaState>(std::move(composer)));
    auto made = modules::make_kernel_state(std::move(options));
    if (!made) throw std::runtime_error(made.error().message);
    std::shared_ptr<kernel::KernelState> state = std::move(made).value();
    auto& context = static_cast<boost::asio::io_context&>(
        boost::asio::query(runtime_->executor(), boost::asio::execution::context));
    auto router = std::make_shared<const http::Router>(modules::build_kernel_router(state));
    auto started = http::Server::start(context, router);
    if (!started.ok()) throw std::runtime_error(started.error().one_line());
    server_ = std::move(started).value();
  }
  // The server goes before the runtime it runs on.
  ~ComposeServer() {
    server_->stop();
    server_.reset();
    runtime_->shutdown();
  }

  testing::HttpReply compose(std::string_view body, std::string_view token = kToken) {
    const std::string headers = "Authorization: Bearer " + std::string(token) + "\r\nContent-Type: application/json\r\n";
    return testing::http_exchange(server_->port(), testing::http_request("POST", "/api/compose", headers, body));
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  testing::TempFolder root_;
  std::unique_ptr<async::Runtime> runtime_;
  std::unique_ptr<http::Server> server_;
};

std::vector<std::string> fake_options(const testing::TextCase& c) {
  std::vector<std::string> options;
  if (!c.find("ollama")) return options;
  for (std::string line : c.lines("ollama")) {
    const std::size_t space = line.find(' ');
    if (line.empty()) continue;
    options.push_back(line.substr(0, space));
    if (space != std::string::npos) {
      // A response's "\n" stands for a line feed.
      std::string value = line.substr(space + 1);
      for (std::size_t at; (at = value.find("\\n")) != std::string::npos;) value.replace(at, 2, "\n");
      options.push_back(value);
    }
  }
  return options;
}

SORVANI_TEXT_CASES(ComposeRouteCases, "tests/compose/routes/cases", [](const testing::TextCase& c) {
  testing::FakeOllama ollama(fake_options(c));
  ComposeServer server(ollama.endpoint());
  const testing::HttpReply reply =
      testing::http_exchange(server.port(), testing::request_from_text(c.text("request"), kToken));
  return testing::Outputs{{"status", std::to_string(reply.status) + "\n"},
                          {"content-type", std::string(reply.headers.get("Content-Type").value_or("")) + "\n"},
                          {"body", reply.body + "\n"}};
});

json::Value reply_json(const testing::HttpReply& reply) {
  auto value = json::parse_value(reply.body);
  EXPECT_TRUE(value.ok()) << reply.body;
  return value.ok() ? value.value() : json::Value();
}

std::string note_of(const json::Value& reply) {
  const json::Value* note = reply.find("note");
  return note ? note->as_string() : "";
}

TEST(ComposeRoute, AModelThatCannotBeReachedGivesTheSkeletonAndSaysWhy) {
  ComposeServer server(testing::closed_endpoint());
  const testing::HttpReply reply = server.compose(R"({"language":"keltra","request":"Deep Sub-Bass"})");
  ASSERT_EQ(reply.status, 200);
  const json::Value body = reply_json(reply);
  EXPECT_EQ(body.find("source")->as_string(), skeleton_program(true, "deep_sub_bass"));
  const std::string note = note_of(body);
  EXPECT_TRUE(note.starts_with("model unavailable (")) << note;
  EXPECT_TRUE(note.ends_with("); this is a skeleton to edit, not a composition")) << note;
  EXPECT_EQ(note.find("unreadable reply"), std::string::npos) << note;
  EXPECT_TRUE(body.find("check")->find("accepted")->as_bool());
}

// The fake would answer only after ten minutes: an answer at all is the
// limit's.
TEST(ComposeRoute, AModelSlowerThanTheLimitIsGivenUpOn) {
  testing::FakeOllama ollama({"--mode", "slow", "--delay-ms", "600000"});
  ComposeServer server(ollama.endpoint(), std::chrono::milliseconds(500));
  const testing::HttpReply reply = server.compose(R"({"language":"dornet","request":"a slow one"})");
  ASSERT_EQ(reply.status, 200);
  const json::Value body = reply_json(reply);
  EXPECT_EQ(body.find("source")->as_string(), skeleton_program(false, "a_slow_one"));
  EXPECT_TRUE(note_of(body).starts_with("model unavailable (")) << note_of(body);
}

TEST(ComposeRoute, AReplyCutShortByTheLimitIsUnreadable) {
  testing::FakeOllama ollama({"--mode", "stall", "--delay-ms", "5000", "--response", "floor 0.02"});
  ComposeServer server(ollama.endpoint(), std::chrono::milliseconds(500));
  const testing::HttpReply reply = server.compose(R"({"language":"keltra","request":"cut short"})");
  ASSERT_EQ(reply.status, 200);
  const json::Value body = reply_json(reply);
  EXPECT_EQ(body.find("source")->as_string(), skeleton_program(true, "cut_short"));
  EXPECT_TRUE(note_of(body).starts_with("model unavailable (unreadable reply: ")) << note_of(body);
}

TEST(ComposeRoute, TheModelIsSentThePromptAndItsSettings) {
  testing::TempFolder folder;
  const std::filesystem::path record = folder.path() / "generate.json";
  testing::FakeOllama ollama({"--response", "floor 0.02", "--log", record.string()});
  ComposeServer server(ollama.endpoint());
  ASSERT_EQ(server.compose(R"({"language":"dornet","request":"x \"y\"\nz"})").status, 200);
  const std::string expected = R"({"model":"composer:latest","prompt":)" +
                               json::write_value_compact(json::Value(build_compose_prompt(false, "x \"y\"\nz"))) +
                               R"(,"stream":false,"options":{"temperature":0.2,"num_predict":512}})" "\n";
  EXPECT_EQ(testing::read_text(record), expected);
}

// The fake answers only once all four generation requests are in at once:
// requests served one after another would each wait out their limit.
TEST(ComposeRoute, RequestsSentTogetherEachGetTheirOwnAnswer) {
  testing::FakeOllama ollama({"--together", "4", "--response", "floor 0.02"});
  ComposeServer server(ollama.endpoint());
  std::vector<std::future<testing::HttpReply>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::async(std::launch::async, [&server] {
      return server.compose(R"({"language":"keltra","request":"together"})");
    }));
  }
  for (auto& reply : replies) {
    const testing::HttpReply answered = reply.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(reply_json(answered).find("source")->as_string(), "floor 0.02");
  }
}

}  // namespace
}  // namespace sorvani::compose
