// The arrangement routes and job over real sockets on 127.0.0.1: the
// events a browser sees, the one job at a time, the refusals, and the
// ways a job ends without touching the project.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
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
#include "studio/tags/build_turn.h"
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

// Held by a test: the project's turn to build its tags, so the job's tag
// refresh waits until it is let go and the job keeps the studio's one
// arrangement claimed meanwhile. The turn is held on a thread of its own.
class RefreshGate {
 public:
  explicit RefreshGate(std::filesystem::path project) {
    std::promise<void> held;
    std::future<void> ready = held.get_future();
    holder_ = std::thread([this, project = std::move(project), held = std::move(held)]() mutable {
      tags::BuildTurn turn = tags::wait_for_build_turn(project);
      held.set_value();
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    });
    ready.wait();
  }
  ~RefreshGate() {
    open();
    holder_.join();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::thread holder_;
};

json::Value routes_track(const std::string& id, const std::string& file, const std::string& bus,
                         std::uint64_t offset = 0) {
  json::Value t = json::Value::object();
  t["id"] = id;
  t["name"] = id;
  t["file"] = file;
  t["role"] = "";
  t["colour"] = "#808080";
  t["offset"] = offset;
  t["frames"] = 64000;
  t["channels"] = 2;
  t["bus"] = bus;
  return t;
}

json::Value routes_session(json::Value::Array tracks) {
  json::Value s = json::Value::object();
  s["name"] = "song";
  s["sample_rate"] = 8000;
  s["tempo"] = 120.0;
  s["tracks"] = json::Value(std::move(tracks));
  s["buses"] = json::Value::array();
  s["master"] = json::Value::object();
  return s;
}

// Two stems of 4 bars at 8 kHz (a bar is 16,000 frames at 120 BPM) and a
// record that plays them, then their first two bars again: the session's
// text.
std::string routes_song(const std::filesystem::path& dir) {
  const auto at = [&](const char* name) { return (dir / name).string(); };
  using sorvani::testing::sox;
  EXPECT_TRUE(sox({"-n", "-r", "8000", "-c", "2", at("tone.wav"), "synth", "2", "sine", "300", ":", "synth",
                   "2", "sine", "400", ":", "synth", "2", "sine", "500", ":", "synth", "2", "sine", "600"}));
  EXPECT_TRUE(sox({"-n", "-r", "8000", "-c", "2", at("low.wav"), "synth", "8", "sine", "90", "gain", "-6"}));
  EXPECT_TRUE(sox({"-m", "-v", "1", at("tone.wav"), "-v", "1", at("low.wav"), at("mix.wav")}));
  EXPECT_TRUE(sox({at("mix.wav"), at("start.wav"), "trim", "0", "4"}));
  EXPECT_TRUE(sox({at("mix.wav"), at("start.wav"), at("record.wav")}));
  json::Value s = routes_session({routes_track("tone", at("tone.wav"), "synth"),
                                  routes_track("low", at("low.wav"), "bass")});
  json::Value reference = json::Value::object();
  reference["name"] = "record";
  reference["file"] = at("record.wav");
  reference["offset"] = 0;
  reference["frames"] = 96000;
  reference["channels"] = 2;
  reference["sample_rate"] = 8000;
  s["reference"] = std::move(reference);
  return json::write_value_compact(s);
}

// Puts the session text in <projects>/<name> and opens it through the
// open route, as the browser does.
void open_song(TestStudio& studio, const std::string& name, const std::string& session_text) {
  sorvani::testing::write_text(studio.projects() / name / "session.json", session_text);
  const auto opened = call(studio.port(), "POST", "/api/app/projects/open",
                           sorvani::testing::json_headers(), R"({"name":")" + name + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.body;
}

// The open session's sections, as the session route gives them.
std::size_t open_sections(TestStudio& studio) {
  auto reply = call(studio.port(), "GET", "/api/app/session", bearer());
  auto session = json::parse_value(reply.body);
  if (!session) return 9999;
  const json::Value* sections = session.value().find("sections");
  return sections ? sections->as_array().size() : 0;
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
  open_song(studio, "song", routes_song(stems.path()));
  studio.take_events();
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
  auto saved = json::parse_value(sorvani::testing::read_text(dir / "session.json"));
  ASSERT_TRUE(saved.ok());
  const std::size_t sections = saved.value().find("sections")->as_array().size();
  EXPECT_GT(sections, 0u);
  EXPECT_EQ(open_sections(studio), sections);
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
  TestStudio studio;
  open_song(studio, "song", routes_song(stems.path()));
  studio.take_events();
  RefreshGate gate(studio.projects() / "song");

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
  // The refresh has begun and waits for the project's turn to build.
  std::vector<std::string> seen = events_until(studio, "tags building");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(event_step(seen[seen.size() - 2]), "arrange done");
  // Still claimed while the tags are rebuilt.
  EXPECT_EQ(post().status, 409);
  auto during = call(studio.port(), "GET", "/api/app/arrangement", bearer());
  EXPECT_NE(during.body.find("bar_frames"), std::string::npos);
  gate.open();
  events_until(studio, "tags built");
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
  open_song(studio, "song", routes_song(stems.path()));
  studio.take_events();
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
  studio.open_directly("other");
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
  open_song(studio, "song", routes_song(stems.path()));
  studio.take_events();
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
  EXPECT_EQ(open_sections(studio), 0u);
}

// input: "open no", or "track NAME OFFSET [START:SOURCE:LENGTH ...]" lines
// and "running yes" for a job holding the claim. Outputs the POST's reply.
sorvani::testing::Outputs refusal_case(const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder stems;
  TestStudio studio;
  std::optional<RefreshGate> gate;
  bool open = true, running = false;
  json::Value::Array tracks;
  for (const std::string& line : c.lines("input")) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "open") open = false;
    if (word == "running") running = true;
    if (word == "track") {
      std::string name;
      std::uint64_t offset = 0;
      words >> name >> offset;
      json::Value t = routes_track(name, "/nonexistent/" + name + ".wav", "", offset);
      t["id"] = "t" + std::to_string(tracks.size());
      json::Value::Array clips;
      for (std::string clip; words >> clip;) {
        unsigned long start = 0, source = 0, length = 0;
        std::sscanf(clip.c_str(), "%lu:%lu:%lu", &start, &source, &length);
        json::Value k = json::Value::object();
        k["start"] = static_cast<std::uint64_t>(start);
        k["source"] = static_cast<std::uint64_t>(source);
        k["length"] = static_cast<std::uint64_t>(length);
        clips.push_back(std::move(k));
      }
      if (!clips.empty()) t["clips"] = json::Value(std::move(clips));
      tracks.push_back(std::move(t));
    }
  }
  if (running) {
    // A whole job on a song of its own, held in its tag refresh.
    open_song(studio, "held", routes_song(stems.path()));
    gate.emplace(studio.projects() / "held");
    EXPECT_EQ(call(studio.port(), "POST", "/api/app/arrange", bearer()).status, 200);
    events_until(studio, "tags building");
  }
  if (open) open_song(studio, "song", json::write_value_compact(routes_session(std::move(tracks))));
  const auto reply = call(studio.port(), "POST", "/api/app/arrange", bearer());
  if (gate) gate->open();
  return {{"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
}

SORVANI_TEXT_CASES(ArrangeRefusals, "tests/daw/arrange/routes/cases/refusals", refusal_case);

}  // namespace
}  // namespace sorvani::arrange
