// The arrangement routes and job over real sockets on 127.0.0.1: the
// events a browser sees, the one job at a time, the refusals, and the
// ways a job ends without touching the project.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daw/arrange/arrange_state.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/service.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"
#include "support/ws_client.h"

namespace sorvani::arrange {
namespace {

using sorvani::testing::bearer;
using sorvani::testing::call;
using sorvani::testing::TestStudio;
using sorvani::testing::TestStudioOptions;

// Held by a test: the job's tag refresh waits until it is let go, so the
// job keeps the studio's one arrangement claimed meanwhile.
struct RefreshGate {
  std::atomic<bool> open{false};
  std::atomic<int> entered{0};
};

server::RefreshTagsHook gated_refresh(std::shared_ptr<RefreshGate> gate) {
  return [gate](std::shared_ptr<server::AppState>) -> boost::asio::awaitable<void> {
    ++gate->entered;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!gate->open.load()) {
      timer.expires_after(std::chrono::milliseconds(5));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };
}

// Two stems of 4 bars at 8 kHz (a bar is 16,000 frames at 120 BPM) and a
// record that plays them, then their first two bars again.
Session routes_song(const std::filesystem::path& dir) {
  const auto at = [&](const char* name) { return (dir / name).string(); };
  using sorvani::testing::sox;
  EXPECT_TRUE(sox({"-n", "-r", "8000", "-c", "2", at("tone.wav"), "synth", "2", "sine", "300", ":", "synth",
                   "2", "sine", "400", ":", "synth", "2", "sine", "500", ":", "synth", "2", "sine", "600"}));
  EXPECT_TRUE(sox({"-n", "-r", "8000", "-c", "2", at("low.wav"), "synth", "8", "sine", "90", "gain", "-6"}));
  EXPECT_TRUE(sox({"-m", "-v", "1", at("tone.wav"), "-v", "1", at("low.wav"), at("mix.wav")}));
  EXPECT_TRUE(sox({at("mix.wav"), at("start.wav"), "trim", "0", "4"}));
  EXPECT_TRUE(sox({at("mix.wav"), at("start.wav"), at("record.wav")}));
  Session s;
  s.name = "song";
  s.sample_rate = 8000;
  s.tempo = 120;
  for (const char* id : {"tone", "low"}) {
    Track t;
    t.id = id;
    t.name = id;
    t.file = (dir / (std::string(id) + ".wav")).string();
    t.colour = "#808080";
    t.frames = 64000;
    t.channels = 2;
    t.bus = std::string(id) == "low" ? "bass" : "synth";
    s.tracks.push_back(t);
  }
  s.reference = Reference{"record", at("record.wav"), 0, 96000, 2, 8000};
  return s;
}

// The kind and state of a studio event as "<kind> <state>".
std::string event_step(const std::string& event_json) {
  auto value = json::parse_value(event_json);
  if (!value) return "unreadable";
  const json::Value* kind = value.value().find("kind");
  const json::Value* state = value.value().find("state");
  return (kind ? kind->as_string() : "?") + (state ? " " + state->as_string() : "");
}

// Waits for events until one reads `last` (as event_step gives it).
std::vector<std::string> events_until(TestStudio& studio, const std::string& last) {
  std::vector<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    for (const std::string& e : studio.take_events()) {
      seen.push_back(e);
      if (event_step(e) == last) return seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no " << last << " event";
  return seen;
}

TEST(ArrangeRoutes, TheJobToldOverAWebSocket) {
  sorvani::testing::TempFolder stems;
  TestStudioOptions options;
  options.kernel_routes = true;
  TestStudio studio(std::move(options));
  const Session song = routes_song(stems.path());
  studio.open_directly("song", song);
  const std::filesystem::path dir = studio.projects() / "song";
  const std::string before = sorvani::testing::read_text(dir / "session.json");

  auto first = call(studio.port(), "GET", "/api/app/arrangement", bearer());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"arranging":false,"sections":[]})");

  sorvani::testing::WsClient ws(studio.port(), "/ws?token=" + std::string(sorvani::testing::kStudioToken));
  ASSERT_TRUE(ws.read());  // hello
  ASSERT_TRUE(ws.read());  // status
  auto started = call(studio.port(), "POST", "/api/app/arrange", sorvani::testing::json_headers(), "{}");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"started":true})");

  std::vector<std::string> steps;
  std::string done;
  while (auto message = ws.read()) {
    auto value = json::parse_value(*message);
    ASSERT_TRUE(value.ok());
    const json::Value* event = value.value().find("event");
    if (!event) continue;
    const std::string text = json::write_value_compact(*event);
    steps.push_back(event_step(text));
    if (steps.back() == "arrange done") {
      done = text;
      break;
    }
  }
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps.front(), "arrange started");
  EXPECT_EQ(steps[steps.size() - 3], "arrange progress");
  EXPECT_EQ(steps[steps.size() - 2], "session");
  auto report = json::parse_value(done);
  ASSERT_TRUE(report.ok());
  const json::Value* summary = report.value().find("summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_NE(summary->find("bar_frames"), nullptr);
  EXPECT_EQ(summary->find("stems"), nullptr);

  // The files: the session arranged, the first one kept, the record.
  EXPECT_EQ(sorvani::testing::read_text(backup_path(dir)), before);
  Result<Session> saved = project::load_session(dir);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->sections.empty());
  EXPECT_EQ(saved->sections.size(), studio.open_session()->sections.size());
  for (int i = 0; i < 200 && studio.state().subsystems.get<ArrangeState>().arranging.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto after = call(studio.port(), "GET", "/api/app/arrangement", bearer());
  EXPECT_EQ(after.status, 200);
  EXPECT_NE(after.body.find(R"("bar_frames":16000.0)"), std::string::npos) << after.body;
  EXPECT_EQ(after.body.find("arranging"), std::string::npos);
}

TEST(ArrangeRoutes, TwoPostsAtOnceStartOneJobThatHoldsItsClaimThroughTheTagRefresh) {
  sorvani::testing::TempFolder stems;
  auto gate = std::make_shared<RefreshGate>();
  TestStudioOptions options;
  options.work.refresh_tags = gated_refresh(gate);
  TestStudio studio(std::move(options));
  studio.open_directly("song", routes_song(stems.path()));

  auto post = [&] {
    return call(studio.port(), "POST", "/api/app/arrange", sorvani::testing::json_headers(), "{}");
  };
  auto one = std::async(std::launch::async, post);
  auto two = std::async(std::launch::async, post);
  const auto a = one.get();
  const auto b = two.get();
  std::vector<std::string> replies = {std::to_string(a.status) + " " + a.body,
                                      std::to_string(b.status) + " " + b.body};
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{R"(200 {"started":true})",
                                               R"(409 {"error":"an arrangement is already running"})"}));
  events_until(studio, "arrange done");
  for (int i = 0; i < 500 && gate->entered.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gate->entered.load(), 1);
  // Still claimed while the tags are rebuilt.
  EXPECT_EQ(post().status, 409);
  auto during = call(studio.port(), "GET", "/api/app/arrangement", bearer());
  EXPECT_NE(during.body.find("bar_frames"), std::string::npos);
  gate->open = true;
  for (int i = 0; i < 500 && studio.state().subsystems.get<ArrangeState>().arranging.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(studio.state().subsystems.get<ArrangeState>().arranging.load());
}

TEST(ArrangeRoutes, AProjectOpenedMeanwhileTakesNothingAndNoRecordIsWritten) {
  sorvani::testing::TempFolder stems;
  TestStudioOptions options;
  options.runtime = async::RuntimeOptions{2, 1};
  TestStudio studio(std::move(options));
  studio.open_directly("song", routes_song(stems.path()));
  const std::filesystem::path dir = studio.projects() / "song";
  const std::string before = sorvani::testing::read_text(dir / "session.json");

  // The one blocking thread is busy, so the arrangement waits its turn
  // while the producer opens another project.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  studio.runtime().blocking_executor().post([released, &busy] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();
  auto started = call(studio.port(), "POST", "/api/app/arrange", sorvani::testing::json_headers(), "{}");
  ASSERT_EQ(started.status, 200);
  std::vector<std::string> seen = events_until(studio, "arrange started");
  Session other;
  other.name = "other";
  other.sample_rate = 8000;
  other.tempo = 120;
  studio.open_directly("other", other);
  release.set_value();
  seen = events_until(studio, "arrange failed");
  EXPECT_NE(seen.back().find("the project was closed meanwhile"), std::string::npos) << seen.back();
  for (const std::string& e : seen) EXPECT_NE(event_step(e), "session");
  EXPECT_EQ(sorvani::testing::read_text(dir / "session.json"), before);
  EXPECT_FALSE(std::filesystem::exists(backup_path(dir)));
  EXPECT_FALSE(std::filesystem::exists(arrangement_path(dir)));
}

TEST(ArrangeRoutes, ABackupThatCannotBeMadeFailsTheJobBeforeTheSessionIsSaved) {
  sorvani::testing::TempFolder stems;
  TestStudio studio;
  studio.open_directly("song", routes_song(stems.path()));
  const std::filesystem::path dir = studio.projects() / "song";
  // Nothing left to copy: session.json went away under the studio.
  std::filesystem::remove(dir / "session.json");
  auto started = call(studio.port(), "POST", "/api/app/arrange", sorvani::testing::json_headers(), "{}");
  ASSERT_EQ(started.status, 200);
  std::vector<std::string> seen = events_until(studio, "arrange failed");
  EXPECT_NE(seen.back().find("could not keep the session from before the arrangement"), std::string::npos)
      << seen.back();
  EXPECT_FALSE(std::filesystem::exists(dir / "session.json"));
  EXPECT_FALSE(std::filesystem::exists(backup_path(dir)));
  EXPECT_FALSE(std::filesystem::exists(arrangement_path(dir)));
  EXPECT_TRUE(studio.open_session()->sections.empty());
}

// input: "open no", or "track NAME OFFSET [START:SOURCE:LENGTH ...]" lines
// and "running yes" for a job holding the claim. Outputs the POST's reply.
sorvani::testing::Outputs refusal_case(const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder stems;
  auto gate = std::make_shared<RefreshGate>();
  TestStudioOptions options;
  options.work.refresh_tags = gated_refresh(gate);
  TestStudio studio(std::move(options));
  bool open = true, running = false;
  Session session;
  session.name = "song";
  session.sample_rate = 8000;
  session.tempo = 120;
  for (const std::string& line : c.lines("input")) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "open") open = false;
    if (word == "running") running = true;
    if (word == "track") {
      Track t;
      words >> t.name >> t.offset;
      t.id = "t" + std::to_string(session.tracks.size());
      t.colour = "#808080";
      t.frames = 64000;
      for (std::string clip; words >> clip;) {
        Clip k;
        std::sscanf(clip.c_str(), "%lu:%lu:%lu", &k.start, &k.source, &k.length);
        t.clips.push_back(k);
      }
      session.tracks.push_back(t);
    }
  }
  if (running) {
    // A whole job on a song of its own, held in its tag refresh.
    studio.open_directly("held", routes_song(stems.path()));
    EXPECT_EQ(call(studio.port(), "POST", "/api/app/arrange", bearer()).status, 200);
    for (int i = 0; i < 1000 && gate->entered.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (open) studio.open_directly("song", session);
  const auto reply = call(studio.port(), "POST", "/api/app/arrange", bearer());
  gate->open = true;
  return {{"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
}

SORVANI_TEXT_CASES(ArrangeRefusals, "tests/daw/arrange/routes/cases/refusals", refusal_case);

}  // namespace
}  // namespace sorvani::arrange
