// The live set's routes over real sockets on 127.0.0.1. The case files give
// the sets on disk, the remembered set, the live session (if any) and the
// requests, and hold the last reply and what became of .last.
//
// Requests are one line each: "METHOD /path" and, after a blank, the JSON
// body; the pairing token goes in the Authorization header unless the line
// ends in "without token". The requests of "before" run first and must
// succeed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assist/assistant.h"
#include "base/json/reader.h"
#include "fake_provider_process.h"
#include "base/json/value.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/set_store.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::live {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::HttpReply;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;

// A live set running here, in the role the case gives.
class RunningLiveSession final : public LiveSessions {
 public:
  explicit RunningLiveSession(LiveRole role) : role_(role) {}
  boost::asio::awaitable<std::optional<LiveRole>> running() override { co_return role_; }
  boost::asio::awaitable<std::optional<std::string>> track_edit_refusal() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::optional<std::string>> tracks_refusal(const SetFile&) override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<void> share_track_changes() override { co_return; }

 private:
  LiveRole role_;
};

HttpReply live_route_request(const TestStudio& studio, std::string line) {
  std::string headers = sorvani::testing::json_headers();
  if (line.ends_with(" without token")) {
    line.resize(line.size() - std::string_view(" without token").size());
    headers = "Content-Type: application/json\r\n";
  }
  const std::size_t method_end = line.find(' ');
  const std::size_t path_end = line.find(' ', method_end + 1);
  const std::string method = line.substr(0, method_end);
  const std::string path = line.substr(method_end + 1, path_end - method_end - 1);
  std::optional<std::string> body;
  if (path_end != std::string::npos) body = line.substr(path_end + 1);
  if (!body && (method == "POST" || method == "PUT")) body = "";
  return sorvani::testing::call(studio.port(), method, path, headers, body);
}

// A JSON body laid out with its keys in the order they were sent.
std::string live_route_body(const std::string& body) {
  json::TextReader reader(body);
  json::Value value;
  if (!reader.parse_value_as_written(value) || !reader.finish()) return body + "\n";
  return json::write_value_pretty(value) + "\n";
}

// "<path below sets/> <content>" per line; "\n" in the content is a line feed.
void write_live_route_files(const stdfs::path& sets, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::size_t space = line.find(' ');
    const stdfs::path file = sets / line.substr(0, space);
    std::string content = space == std::string::npos ? "" : line.substr(space + 1);
    for (std::size_t at; (at = content.find("\\n")) != std::string::npos;) content.replace(at, 2, "\n");
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
}

std::string live_route_last(const stdfs::path& sets) {
  std::ifstream in(sets / ".last", std::ios::binary);
  if (!in) return "(none)\n";
  return std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
}

sorvani::testing::Outputs live_route_case(const sorvani::testing::TextCase& c) {
  TestStudioOptions options;
  if (const std::string* live = c.find("live")) {
    const LiveRole role = live->starts_with("follows") ? LiveRole::follows : LiveRole::hosts;
    options.subsystems.add<LiveSessions>(std::make_shared<RunningLiveSession>(role));
  }
  TestStudio studio(std::move(options));
  const stdfs::path sets = studio.home() / "sets";
  if (c.find("files")) write_live_route_files(sets, c.lines("files"));
  if (const std::string* last = c.find("last")) {
    stdfs::create_directories(sets);
    std::ofstream(sets / ".last", std::ios::binary) << *last;
  }
  if (c.find("before")) {
    for (const std::string& line : c.lines("before")) {
      const HttpReply reply = live_route_request(studio, line);
      EXPECT_EQ(reply.status, 200) << line << ": " << reply.body;
    }
  }
  const HttpReply reply = live_route_request(studio, c.lines("request").at(0));
  sorvani::testing::Outputs outputs = {{"status", std::to_string(reply.status) + "\n"},
                                       {"body", live_route_body(reply.body)}};
  if (c.find("last after")) outputs.emplace_back("last after", live_route_last(sets));
  if (c.find("mix of")) {
    std::ifstream in(sets / c.lines("mix of").at(0) / "set.mix", std::ios::binary);
    outputs.emplace_back("set.mix after", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return outputs;
}

SORVANI_TEXT_CASES(LiveSetRoutes, "tests/lunvik/live/routes/cases/routes", live_route_case);

// The request as the fake provider got it, without its Host line (the
// fake's port changes from run to run).
std::string prompt_stable_request(const std::string& request) {
  std::string out;
  std::size_t at = 0;
  const std::size_t head_end = request.find("\r\n\r\n");
  while (head_end != std::string::npos && at < head_end) {
    const std::size_t end = request.find("\r\n", at);
    const std::string line = request.substr(at, end - at);
    if (!line.starts_with("Host:")) out += line + "\n";
    at = end + 2;
  }
  return out + "\n" + (head_end == std::string::npos ? request : request.substr(head_end + 4)) + "\n";
}

// "--- fake": the fake provider's options, one a line; "--- keys": the
// providers that hold a key ("openai", "deepseek"). Outputs the reply and
// every request the fake got, in order.
sorvani::testing::Outputs prompt_case(const sorvani::testing::TextCase& c) {
  sorvani::testing::FakeProvider fake(c.find("fake") ? c.lines("fake") : std::vector<std::string>{});
  auto assistant = assist::new_assistant({}, nullptr, {fake.base() + "/v1", fake.base()});
  if (c.find("keys")) {
    for (const std::string& id : c.lines("keys")) {
      for (assist::Provider& row : assistant->providers) {
        if (row.id == id) row.key = "sk-" + id, row.key_source = "environment";
      }
    }
  }
  TestStudioOptions options;
  options.assistant = assistant;
  TestStudio studio(std::move(options));
  write_live_route_files(studio.home() / "sets", c.lines("files"));
  std::ofstream(studio.home() / "sets" / ".last") << "friday";
  const HttpReply reply = live_route_request(studio, c.lines("request").at(0));
  sorvani::testing::Outputs outputs = {{"status", std::to_string(reply.status) + "\n"},
                                       {"body", live_route_body(reply.body)}};
  for (int n = 1; n <= fake.requests(); ++n) {
    outputs.emplace_back("request " + std::to_string(n),
                         prompt_stable_request(fake.request(n).value_or("")));
  }
  return outputs;
}

SORVANI_TEXT_CASES(LiveSetPrompt, "tests/lunvik/live/routes/cases/prompt", prompt_case);

TEST(LiveSetRoutesSource, ConcurrentSavesLeaveOneWholeTextAndEachTellsTheSet) {
  TestStudio studio;
  ASSERT_EQ(live_route_request(studio, "POST /api/app/sets {\"name\":\"friday\"}").status, 200);
  studio.take_events();
  // Texts large enough that interleaved writes would show.
  std::vector<std::string> texts;
  for (char c : std::string("abcdef")) texts.push_back("-- " + std::string(300000, c) + "\n");
  std::vector<std::thread> writers;
  std::vector<int> statuses(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    writers.emplace_back([&, i] {
      const std::string body = "{\"source\":\"" + texts[i].substr(0, texts[i].size() - 1) + "\\n\"}";
      statuses[i] = sorvani::testing::call(studio.port(), "PUT", "/api/app/set/source",
                                           sorvani::testing::json_headers(), body)
                        .status;
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
  std::ifstream in(studio.home() / "sets" / "friday" / "set.mix", std::ios::binary);
  const std::string saved(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(std::find(texts.begin(), texts.end(), saved), texts.end());
  EXPECT_EQ(studio.take_events(), std::vector<std::string>(texts.size(), R"({"kind":"set"})"));
  // Nothing but the set's own files is left in its folder.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(studio.home() / "sets" / "friday")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bounces", "set.json", "set.mix"}));
}

TEST(LiveSetRoutesSource, ARefusedChangeTellsNothing) {
  TestStudioOptions options;
  options.subsystems.add<LiveSessions>(std::make_shared<RunningLiveSession>(LiveRole::hosts));
  TestStudio studio(std::move(options));
  EXPECT_EQ(live_route_request(studio, "POST /api/app/sets {\"name\":\"friday\"}").status, 409);
  EXPECT_EQ(live_route_request(studio, "PUT /api/app/set/source {\"source\":\"\"}").status, 409);
  EXPECT_TRUE(studio.take_events().empty());
  EXPECT_FALSE(stdfs::exists(studio.home() / "sets" / "friday"));
}

TEST(LiveSetRoutesRestart, TheSetCreatedLastReopensAfterARestart) {
  sorvani::testing::TempFolder home;
  {
    TestStudioOptions options;
    options.home = home.path();
    TestStudio studio(std::move(options));
    for (const char* name : {"friday", "saturday"}) {
      const HttpReply created = live_route_request(
          studio, std::string("POST /api/app/sets {\"name\":\"") + name + "\"}");
      ASSERT_EQ(created.status, 200) << created.body;
    }
  }
  {
    // Reopened at start-up, before any request asks for it.
    TestStudioOptions options;
    options.home = home.path();
    options.start_work = true;
    TestStudio studio(std::move(options));
    bool open = false;
    for (int i = 0; i < 200 && !open; ++i) {
      open = studio.state().subsystems.get<SetStore>().read_blocking()->has_value();
      if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(open);
  }
  TestStudioOptions options;
  options.home = home.path();
  TestStudio studio(std::move(options));
  const HttpReply sets = live_route_request(studio, "GET /api/app/sets");
  EXPECT_EQ(sets.body, R"({"open":"saturday","sets":["friday","saturday"]})");
  const HttpReply snapshot = live_route_request(studio, "GET /api/app/set");
  EXPECT_EQ(snapshot.status, 200);
  EXPECT_NE(snapshot.body.find(R"("name":"saturday")"), std::string::npos);
}

TEST(LiveSetRoutesRestart, ALastSetThatDoesNotReadIsMovedAsideAndKept) {
  TestStudio studio;
  const stdfs::path folder = studio.home() / "sets" / "friday";
  stdfs::create_directories(folder);
  std::ofstream(folder / "set.json") << "{\"name\":";
  std::ofstream(studio.home() / "sets" / ".last") << "friday";
  EXPECT_EQ(live_route_request(studio, "GET /api/app/set").status, 409);
  EXPECT_FALSE(stdfs::exists(folder / "set.json"));
  std::vector<stdfs::path> kept;
  for (const auto& entry : stdfs::directory_iterator(folder)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("set.json.unreadable-"));
  std::ifstream in(kept[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"name\":");
}

}  // namespace
}  // namespace sorvani::live
