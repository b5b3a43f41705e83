// The tag refresh over a running studio: a burst of deposits costs one
// rebuild, the build's events reach a browser's WebSocket, a save that
// fails is no success, and builds of one project take turns.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "studio/tags/graph_store.h"
#include "studio/tags/tags_state.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/source_paths.h"
#include "support/studio/test_studio.h"
#include "support/ws_client.h"

namespace sorvani::tags {
namespace {

using sorvani::testing::TestStudio;

std::filesystem::path refresh_stub(const std::string& name) {
  return std::filesystem::path(SORVANI_SOURCE_DIR) / "tools" / "ruvo_stubs" / name;
}

// The studio with the sample project open and ruvo looked for only in
// `ruvo_folder` (nowhere when none).
void refresh_studio_open(TestStudio& studio, std::optional<std::filesystem::path> ruvo_folder = {}) {
  BuildOptions options;
  options.places.own_folder = std::move(ruvo_folder);
  studio.state().subsystems.get<TagsState>().build = options;
  studio.open_directly("demo", *sorvani::testing::sample_session());
  studio.take_events();
}

std::string refresh_event_step(const std::string& event) {
  auto value = json::parse_value(event);
  if (!value.ok()) return "unreadable";
  const json::Value* kind = value.value().find("kind");
  const json::Value* state = value.value().find("state");
  if (!kind || kind->as_string() != "tags") return "";
  return state ? state->as_string() : "?";
}

// The "tags" events published until `wanted` of them ended ("built" or
// "failed"), or the wait ran out.
std::vector<std::string> tags_events_until_built(TestStudio& studio, int wanted,
                                                 std::chrono::seconds wait = std::chrono::seconds(20)) {
  std::vector<std::string> seen;
  int ended = 0;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (ended < wanted && std::chrono::steady_clock::now() < until) {
    for (const std::string& e : studio.take_events()) {
      const std::string step = refresh_event_step(e);
      if (step.empty()) continue;
      seen.push_back(e);
      ended += step == "built" || step == "failed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

TEST(TagsRefresh, FiftyDepositsAtOnceGetRecordsOneToFiftyAndStartOneRebuild) {
  TestStudio studio;
  refresh_studio_open(studio);
  // One curl sends all fifty at once, each on its own connection, so the
  // burst lands well inside the refresh's two seconds however loaded the
  // machine is.
  sorvani::testing::TempFolder replies;
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "--parallel", "--parallel-max", "50"};
  for (int i = 0; i < 50; ++i) {
    if (i > 0) argv.push_back("--next");
    const std::string body = R"({"entity":"track:kick","words":"warm )" + std::to_string(i) + R"("})";
    for (const std::string& arg :
         {std::string("-X"), std::string("POST"), std::string("-H"),
          "Authorization: Bearer " + std::string(sorvani::testing::kStudioToken), std::string("-H"),
          std::string("Content-Type: application/json"), std::string("--data-binary"), body,
          std::string("-o"), (replies / ("reply-" + std::to_string(i))).string(),
          studio.url("/api/app/tags/deposit")}) {
      argv.push_back(arg);
    }
  }
  ASSERT_EQ(sorvani::testing::run_program(argv), 0);
  std::multiset<std::uint64_t> records;
  for (int i = 0; i < 50; ++i) {
    const std::string got = sorvani::testing::read_text(replies / ("reply-" + std::to_string(i)));
    auto value = json::parse_value(got);
    ASSERT_TRUE(value.ok()) << got;
    const json::Value* record = value.value().find("record");
    ASSERT_NE(record, nullptr) << got;
    records.insert(record->as_unsigned());
  }
  std::multiset<std::uint64_t> expected;
  for (std::uint64_t r = 1; r <= 50; ++r) expected.insert(r);
  EXPECT_EQ(records, expected);

  // One rebuild, two seconds on; none after it.
  std::vector<std::string> events = tags_events_until_built(studio, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (const std::string& e : studio.take_events()) {
    if (!refresh_event_step(e).empty()) events.push_back(e);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"kind":"tags","state":"building"})");
  EXPECT_EQ(refresh_event_step(events[1]), "built");
  std::optional<Graph> graph = load_tag_graph(studio.projects() / "demo");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->stats.record, 50u);
  EXPECT_FALSE(studio.state().subsystems.get<TagsState>().refresh_scheduled.load());
}

TEST(TagsRefresh, AResolutionStartsARebuildOnlyWhenItRecordedWords) {
  TestStudio studio;
  refresh_studio_open(studio);
  const auto post = [&](const std::string& path, const std::string& body) {
    return sorvani::testing::call(studio.port(), "POST", path, sorvani::testing::json_headers(), body);
  };
  // A graph to resolve over, built at once.
  ASSERT_EQ(post("/api/app/tags/build", "{}").status, 200);
  ASSERT_EQ(tags_events_until_built(studio, 1).size(), 2u);

  const auto unrecorded = post("/api/app/tags/resolve", R"({"words":"the round kick","deposit":false})");
  ASSERT_EQ(unrecorded.status, 200);
  EXPECT_NE(unrecorded.body.find(R"("deposited":[])"), std::string::npos) << unrecorded.body;
  EXPECT_FALSE(studio.state().subsystems.get<TagsState>().refresh_scheduled.load());

  const auto recorded = post("/api/app/tags/resolve", R"({"words":"the round kick"})");
  ASSERT_EQ(recorded.status, 200);
  EXPECT_NE(recorded.body.find(R"("deposited":["round"])"), std::string::npos) << recorded.body;
  const std::vector<std::string> events = tags_events_until_built(studio, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"kind":"tags","state":"building"})");
  std::optional<Graph> graph = load_tag_graph(studio.projects() / "demo");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->stats.record, 1u);
  for (const Entity& entity : graph->entities) {
    EXPECT_EQ(entity.deposits, entity.id == "clip:kick@0" ? std::vector<std::string>{"round"}
                                                           : std::vector<std::string>{})
        << entity.id;
  }
}

TEST(TagsRefresh, ADepositDuringARebuildStartsAnotherOne) {
  TestStudio studio;
  refresh_studio_open(studio, refresh_stub("slow"));
  const auto deposit = [&](const std::string& words) {
    return sorvani::testing::call(studio.port(), "POST", "/api/app/tags/deposit",
                                  sorvani::testing::json_headers(),
                                  R"({"entity":"track:bass","words":")" + words + R"("})");
  };
  ASSERT_EQ(deposit("deep").status, 200);
  // Wait for the first rebuild to begin, then deposit while it runs.
  std::vector<std::string> seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    for (const std::string& e : studio.take_events()) {
      if (refresh_event_step(e) == "building") seen.push_back(e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(deposit("round").status, 200);
  std::vector<std::string> rest = tags_events_until_built(studio, 2);
  std::vector<std::string> steps;
  for (const std::string& e : rest) steps.push_back(refresh_event_step(e));
  EXPECT_EQ(steps, (std::vector<std::string>{"built", "building", "built"}));
  std::optional<Graph> graph = load_tag_graph(studio.projects() / "demo");
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->stats.record, 2u);
}

TEST(TagsRefresh, TheBuildIsToldToAWebSocketBeforeTheReply) {
  sorvani::testing::TestStudioOptions options;
  options.kernel_routes = true;
  TestStudio studio(std::move(options));
  refresh_studio_open(studio, refresh_stub("valid_report"));
  sorvani::testing::WsClient ws(studio.port(), "/ws?token=" + std::string(sorvani::testing::kStudioToken));
  ASSERT_TRUE(ws.read());  // hello
  ASSERT_TRUE(ws.read());  // status
  const auto reply = sorvani::testing::call(studio.port(), "POST", "/api/app/tags/build",
                                            sorvani::testing::json_headers(), "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::vector<std::string> told;
  while (told.size() < 2) {
    std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message);
    auto value = json::parse_value(*message);
    ASSERT_TRUE(value.ok());
    const json::Value* event = value.value().find("event");
    if (!event || !event->find("kind") || event->find("kind")->as_string() != "tags") continue;
    told.push_back(*message);
  }
  EXPECT_EQ(told[0], R"({"type":"app","event":{"kind":"tags","state":"building"}})");
  // The reply holds what "built" told: the note (null) and the figures.
  const std::string head = R"({"note":null,"stats":)";
  ASSERT_TRUE(reply.body.starts_with(head + R"({"cells":1,"certified":0,"entities":5,)")) << reply.body;
  const std::string stats = reply.body.substr(head.size(), reply.body.size() - head.size() - 1);
  EXPECT_EQ(told[1], R"({"type":"app","event":{"kind":"tags","note":null,"state":"built","stats":)" +
                         stats + "}}");
}

TEST(TagsRefresh, AGraphThatCannotBeSavedIsNoSuccess) {
  TestStudio studio;
  refresh_studio_open(studio);
  // A folder where graph.json belongs: the save's rename cannot replace it.
  std::filesystem::create_directories(graph_file(studio.projects() / "demo") / "in the way");
  const auto reply = sorvani::testing::call(studio.port(), "POST", "/api/app/tags/build",
                                            sorvani::testing::json_headers(), "{}");
  EXPECT_EQ(reply.status, 500) << reply.body;
  auto value = json::parse_value(reply.body);
  ASSERT_TRUE(value.ok()) << reply.body;
  const std::string error = value.value().find("error")->as_string();
  const std::string note = value.value().find("note")->as_string();
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(note.ends_with("; graph.json could not be saved: " + error)) << note;
  EXPECT_TRUE(note.starts_with("ruvo was not found")) << note;
  const std::vector<std::string> events = tags_events_until_built(studio, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find(R"("note":")" + note + "\""), std::string::npos) << events[1];
}

TEST(TagsRefresh, BuildsOfOneProjectTakeTurns) {
  TestStudio studio;
  refresh_studio_open(studio, refresh_stub("slow"));
  const auto build = [&] {
    return sorvani::testing::call(studio.port(), "POST", "/api/app/tags/build",
                                  sorvani::testing::json_headers(), "{}");
  };
  auto one = std::async(std::launch::async, build);
  auto two = std::async(std::launch::async, build);
  EXPECT_EQ(one.get().status, 200);
  EXPECT_EQ(two.get().status, 200);
  const std::string turns =
      sorvani::testing::read_text(tags_folder(studio.projects() / "demo") / "turns.log");
  EXPECT_EQ(turns, "start\nend\nstart\nend\n");
}

}  // namespace
}  // namespace sorvani::tags
