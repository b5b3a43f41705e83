// The render over real sockets: started by a POST, followed on the status
// WebSocket until its report, then read back through the history, frames,
// peaks, margins and reference routes.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "daw/render/render_state.h"
#include "daw/render/routes/render_routes.h"
#include "daw/render/routes/render_start.h"
#include "graph/runtime_store.h"
#include "support/files.h"
#include "support/programs.h"
#include "daw/project/session_store.h"
#include "records/insert.h"
#include "records/session.h"
#include "support/studio/test_studio.h"
#include "support/ws_client.h"

namespace sorvani::render {
namespace {

namespace stdfs = std::filesystem;
using testing::HttpReply;

testing::TestStudioOptions with_kernel_routes() {
  testing::TestStudioOptions options;
  options.kernel_routes = true;
  return options;
}

stdfs::path sox_stem(const stdfs::path& dir, const std::string& name, const std::string& wave) {
  const stdfs::path file = dir / (name + ".wav");
  EXPECT_TRUE(testing::sox({"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                            file.string(), "synth", "3", wave, "vol", "0.3"}));
  return file;
}

Session stem_session(const stdfs::path& dir) {
  Session session;
  session.name = "routes";
  session.sample_rate = 48000;
  session.tempo = 120.0;
  session.tail_seconds = 0.5;
  for (const char* name : {"kick", "bass"}) {
    Track track;
    track.id = name;
    track.name = name;
    track.file = sox_stem(dir, name, name == std::string("kick") ? "sine" : "square").string();
    track.frames = 3 * 48000;
    track.channels = 2;
    track.bus = "music";
    session.tracks.push_back(track);
  }
  session.buses.push_back(Bus{"music", "Music", "#336699", Strip{}});
  return session;
}

json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? value.value() : json::Value();
}

// One member of an object as compact JSON, "(absent)" when it has none.
std::string member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found ? json::write_value_compact(*found) : "(absent)";
}

class RenderRoutes : public ::testing::Test {
 protected:
  RenderRoutes() : studio_(with_kernel_routes()) {}

  HttpReply get(const std::string& target) {
    return testing::call(studio_.port(), "GET", target, testing::bearer());
  }
  HttpReply post(const std::string& target, const std::string& body) {
    return testing::call(studio_.port(), "POST", target, testing::json_headers(), body);
  }

  testing::TempFolder stems_;
  testing::TestStudio studio_;
};

TEST_F(RenderRoutes, ARenderStreamsProgressThenAnswersEveryResultRoute) {
  studio_.open_directly("song", stem_session(stems_.path()));
  testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";

  const HttpReply started = post("/api/app/render", R"({"keep":"all"})");
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string revision = parsed(started.body).as_object().at("revision").as_string();

  bool progressed = false;
  std::optional<std::string> done;
  while (!done) {
    const std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message.has_value()) << "the render never reported its end";
    if (message->find(R"("kind":"render")") == std::string::npos) continue;
    ASSERT_EQ(message->find(R"("state":"failed")"), std::string::npos) << *message;
    if (message->find(R"("state":"progress")") != std::string::npos) progressed = true;
    if (message->find(R"("state":"done")") != std::string::npos) done = message;
  }
  EXPECT_TRUE(progressed);
  EXPECT_NE(done->find(revision), std::string::npos);
  EXPECT_NE(done->find(R"("project":"song")"), std::string::npos) << "the render's project: " << *done;
  // A browser that hears "done" finds the studio free at once.
  EXPECT_FALSE(studio_.state().subsystems.get<render::RenderState>().rendering()) << "still rendering after done";

  const stdfs::path folder = studio_.projects() / "song" / "bounces" / revision;
  EXPECT_TRUE(stdfs::exists(folder / "render.json"));
  EXPECT_TRUE(stdfs::exists(folder / "session.json"));
  for (const char* file : {"master.wav", "bus-music.wav", "track-kick.wav", "track-bass.wav", "frames.json"}) {
    EXPECT_TRUE(stdfs::exists(folder / file)) << file;
  }

  const HttpReply status = get("/api/app/render/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"progress":null,"project":null,"rendering":false})");

  const HttpReply history = get("/api/app/renders");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_NE(history.body.find(revision), std::string::npos) << history.body;

  const HttpReply frames = get("/api/app/frames?rev=" + revision);
  ASSERT_EQ(frames.status, 200) << frames.body;
  EXPECT_TRUE(parsed(frames.body).find("momentary") != nullptr);
  const HttpReply latest_frames = get("/api/app/frames");
  EXPECT_EQ(latest_frames.body, frames.body);

  const HttpReply peaks = get("/api/app/peaks?rev=" + revision + "&file=master.wav");
  ASSERT_EQ(peaks.status, 200) << peaks.body;
  EXPECT_FALSE(parsed(peaks.body).find("peaks")->as_array().empty());
  // The answer is kept, and a kept answer that is newer than its source is
  // served as it stands: a marked copy comes back in place of new peaks.
  const stdfs::path cache = studio_.projects() / "song" / ".cache" / "peaks" / (revision + "-master.wav.json");
  ASSERT_TRUE(stdfs::is_regular_file(cache)) << "the peaks were not kept";
  EXPECT_EQ(testing::read_text(cache), peaks.body);
  const std::string marked = R"({"peaks":[[-0.5,0.5]],"per":1024})";
  testing::write_text(cache, marked);
  EXPECT_EQ(get("/api/app/peaks?rev=" + revision + "&file=master.wav").body, marked) << "from the cache";

  const HttpReply margins = get("/api/app/margins");
  EXPECT_EQ(margins.status, 200) << margins.body;
}

std::size_t render_routes_resident_anon_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// A render takes memory by the track (each voice's blocks and strip) and
// frees it at its end; what the allocator kept of it goes back to the
// system, so a studio that rendered a session of many tracks holds about
// what it held before. (Kept, a render of these 512 tracks left some 100 MB
// behind.)
TEST_F(RenderRoutes, ARenderOfManyTracksGivesItsMemoryBack) {
  Session session = stem_session(stems_.path());
  for (std::size_t i = session.tracks.size(); i < 512; ++i) {
    Track track = session.tracks[i % 2];
    track.id = "t" + std::to_string(i);
    session.tracks.push_back(std::move(track));
  }
  studio_.open_directly("song", session);
  testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";
  const std::size_t before = render_routes_resident_anon_kib();
  ASSERT_EQ(post("/api/app/render", "{}").status, 200);
  for (bool done = false; !done;) {
    const std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message.has_value()) << "the render never reported its end";
    if (message->find(R"("kind":"render")") == std::string::npos) continue;
    ASSERT_EQ(message->find(R"("state":"failed")"), std::string::npos) << *message;
    done = message->find(R"("state":"done")") != std::string::npos;
  }
  const std::size_t after = render_routes_resident_anon_kib();
  EXPECT_LT(after, before + 32 * 1024) << before << " KiB before the render, " << after << " KiB after it";
}

TEST_F(RenderRoutes, RefusalsOfTheResultRoutes) {
  studio_.open_directly("song", stem_session(stems_.path()));
  struct Case {
    std::string target;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/app/frames", 404},
           {"/api/app/frames?rev=..", 400},
           {"/api/app/peaks?rev=../x&file=master.wav", 400},
           {"/api/app/peaks?rev=r1&file=master.wav", 404},
           {"/api/app/peaks?track=nobody", 404},
           {"/api/app/peaks", 400},
       }) {
    EXPECT_EQ(get(c.target).status, c.status) << c.target;
  }
  EXPECT_EQ(testing::call(studio_.port(), "GET", "/api/app/renders").status, 401);
}

TEST_F(RenderRoutes, OneRenderAtATimeAndOnlyWithAProjectOpen) {
  EXPECT_EQ(post("/api/app/render", "{}").status, 409) << "no project open";
  studio_.open_directly("song", stem_session(stems_.path()));
  ASSERT_TRUE(studio_.state().subsystems.get<render::RenderState>().try_begin());
  const HttpReply refused = post("/api/app/render", "{}");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"a render is already running"})");
  studio_.state().subsystems.get<render::RenderState>().end();
  EXPECT_EQ(post("/api/app/render", R"({"keep":"everything"})").status, 422);
}

// A render that fails says why on the channel and leaves the studio free
// for the next one.
TEST_F(RenderRoutes, AFailedRenderIsReportedAndFreesTheStudio) {
  Session empty = stem_session(stems_.path());
  empty.tracks.clear();
  empty.tail_seconds = 0.0;
  studio_.open_directly("song", empty);
  testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";
  ASSERT_EQ(post("/api/app/render", "{}").status, 200);
  std::optional<std::string> failed;
  while (!failed) {
    const std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message.has_value()) << "the render never reported its end";
    ASSERT_EQ(message->find(R"("state":"done")"), std::string::npos) << *message;
    if (message->find(R"("state":"failed")") != std::string::npos) failed = message;
  }
  EXPECT_NE(failed->find("the session has no tracks"), std::string::npos) << *failed;
  // The flag is cleared before the event goes out: no wait is needed.
  EXPECT_FALSE(studio_.state().subsystems.get<render::RenderState>().rendering()) << "still rendering after failed";
  EXPECT_EQ(get("/api/app/render/status").body, R"({"progress":null,"project":null,"rendering":false})");
  EXPECT_EQ(post("/api/app/render", "{}").status, 200) << "a new render may start";
}

// While a render runs, the status names the project it renders (a browser
// that has moved to another project leaves it alone). The render is held
// at its recording into the runtime graph, whose lock the test takes.
TEST_F(RenderRoutes, TheStatusOfARunningRenderNamesItsProject) {
  studio_.open_directly("song", stem_session(stems_.path()));
  testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    studio_.runtime_graph().read_blocking([&](const graph::RuntimeGraph&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();

  ASSERT_EQ(post("/api/app/render", "{}").status, 200);
  const HttpReply running = get("/api/app/render/status");
  release.set_value();
  holder.join();
  ASSERT_EQ(running.status, 200);
  const json::Value status = parsed(running.body);
  EXPECT_EQ(member(status, "project"), R"("song")") << running.body;
  EXPECT_EQ(member(status, "rendering"), "true") << running.body;
  const json::Value* progress = status.find("progress");
  ASSERT_NE(progress, nullptr) << running.body;
  if (!progress->is_null()) EXPECT_EQ(member(*progress, "project"), R"("song")") << running.body;

  for (bool done = false; !done;) {
    const std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message.has_value()) << "the render never reported its end";
    if (message->find(R"("kind":"render")") == std::string::npos) continue;
    ASSERT_EQ(message->find(R"("state":"failed")"), std::string::npos) << *message;
    EXPECT_NE(message->find(R"("project":"song")"), std::string::npos) << *message;
    done = message->find(R"("state":"done")") != std::string::npos;
  }
  EXPECT_EQ(get("/api/app/render/status").body, R"({"progress":null,"project":null,"rendering":false})");
}

// The render's course under the job runner, whatever its body does: the
// render's own events, each naming the project and the revision; the last progress kept for
// the status route while it runs; one end, a throw included; the studio
// free once the job has ended.
using RenderOutcome = Result<json::Value::Object>;

boost::asio::awaitable<RenderOutcome> reports_half_then_gives(
    std::shared_ptr<server::AppState> state, server::JobProgress progress,
    std::shared_ptr<std::string> seen) {
  progress(0.5);
  const std::optional<json::Value> kept = state->subsystems.get<RenderState>().progress();
  *seen = kept ? json::write_value_compact(*kept) : "none";
  json::Value::Object outcome;
  outcome.emplace("report", json::Value("the report"));
  co_return outcome;
}

boost::asio::awaitable<RenderOutcome> refuses_render(server::JobProgress) {
  co_return fail("the session has no tracks");
}

boost::asio::awaitable<RenderOutcome> throws_mid_render(server::JobProgress progress) {
  progress(0.25);
  throw std::runtime_error("graph store gone");
  co_return json::Value::Object{};
}

TEST(RenderJob, TellsTheRendersEventsAndFreesTheStudioHoweverItEnds) {
  enum class Body { gives, refuses, throws };
  struct CourseCase {
    const char* what;
    Body body;
    std::vector<std::string> events;
  };
  const CourseCase cases[] = {
      {"done", Body::gives,
       {R"({"kind":"render","project":"song","revision":"r7","state":"started"})",
        R"({"fraction":0.5,"kind":"render","project":"song","revision":"r7","state":"progress"})",
        R"({"kind":"render","project":"song","report":"the report","revision":"r7","state":"done"})"}},
      {"failed", Body::refuses,
       {R"({"kind":"render","project":"song","revision":"r7","state":"started"})",
        R"({"error":"the session has no tracks","kind":"render","project":"song","revision":"r7","state":"failed"})"}},
      {"throws", Body::throws,
       {R"({"kind":"render","project":"song","revision":"r7","state":"started"})",
        R"({"fraction":0.25,"kind":"render","project":"song","revision":"r7","state":"progress"})",
        R"({"error":"render failed: graph store gone","kind":"render","project":"song","revision":"r7","state":"failed"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestStudio studio;
    std::shared_ptr<server::AppState> state = studio.shared_state();
    auto seen = std::make_shared<std::string>();
    // Holding the job's progress holds what the runner tells with, so what
    // the render does at its end shows apart from what it does when let go.
    auto kept = std::make_shared<std::optional<server::JobProgress>>();
    server::JobBody body = [&c, state, seen, kept](server::JobProgress progress) {
      kept->emplace(progress);
      switch (c.body) {
        case Body::gives: return reports_half_then_gives(state, std::move(progress), seen);
        case Body::refuses: return refuses_render(std::move(progress));
        case Body::throws: break;
      }
      return throws_mid_render(std::move(progress));
    };
    studio.take_events();
    ASSERT_TRUE(state->subsystems.get<RenderState>().try_begin("song"));
    const async::TaskHandle job = start_render_job(state, {"song", "r7"}, std::move(body));
    ASSERT_TRUE(studio.run([&] { return job.join(); }).ok());
    EXPECT_EQ(studio.take_events(), c.events);
    RenderState& render = state->subsystems.get<RenderState>();
    EXPECT_FALSE(render.rendering()) << "the end was told before the flag was cleared";
    EXPECT_FALSE(render.progress().has_value()) << "a progress outlived its render";
    EXPECT_EQ(render.status().project, "") << "the project outlived its render";
    // The flag is cleared once: a render started since keeps its own when
    // the ended one is let go.
    ASSERT_TRUE(render.try_begin());
    kept->reset();
    EXPECT_TRUE(render.rendering()) << "the ended render cleared a later render's flag";
    render.end();
    if (c.body == Body::gives) {
      EXPECT_EQ(*seen, R"({"fraction":0.5,"kind":"render","project":"song","revision":"r7","state":"progress"})")
          << "the status route's progress while the render runs";
    }
  }
}

// Inserts each within what a stored session may hold stack past any level
// a file can mean: four band boosts of 240 dB on the master hold its
// samples at the largest float. The render started on the studio fails,
// saying where, and leaves no revision behind that claims to have made it.
TEST_F(RenderRoutes, ARenderHeldAtTheFloatLimitFails) {
  Session session = stem_session(stems_.path());
  EqParams boost;
  boost.mid_hz = 440.0;
  boost.mid_db = 240.0;
  for (int i = 0; i < 4; ++i) session.master.inserts.push_back(Insert{boost, false});
  studio_.open_directly("song", session);
  testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";
  const HttpReply started = post("/api/app/render", R"({"keep":"master"})");
  ASSERT_EQ(started.status, 200) << started.body;
  std::optional<std::string> ended;
  while (!ended) {
    const std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message.has_value()) << "the render never reported its end";
    if (message->find(R"("kind":"render")") == std::string::npos) continue;
    if (message->find(R"("state":"failed")") != std::string::npos ||
        message->find(R"("state":"done")") != std::string::npos) {
      ended = message;
    }
  }
  EXPECT_NE(ended->find(R"("state":"failed")"), std::string::npos) << *ended;
  EXPECT_NE(ended->find("the render went past +60 dBFS (samples no file can mean) at 0.000 s, first in the master: "
                        "lower the gain or the setting that drives it"),
            std::string::npos)
      << *ended;
  const HttpReply history = get("/api/app/renders");
  EXPECT_EQ(history.body.find("master.wav"), std::string::npos) << history.body;
}

TEST_F(RenderRoutes, AReferenceIsMeasuredAndItsCurvesServed) {
  studio_.open_directly("song", stem_session(stems_.path()));
  EXPECT_EQ(get("/api/app/reference/frames").status, 404) << "no reference yet";
  const stdfs::path master = sox_stem(stems_.path(), "reference", "pinknoise");
  const HttpReply set = post("/api/app/reference", R"({"file":")" + master.string() + R"("})");
  ASSERT_EQ(set.status, 200) << set.body;

  const HttpReply reference = get("/api/app/reference");
  ASSERT_EQ(reference.status, 200) << reference.body;
  EXPECT_NE(reference.body.find("reference.wav"), std::string::npos) << reference.body;
  const HttpReply frames = get("/api/app/reference/frames");
  ASSERT_EQ(frames.status, 200) << frames.body;
  EXPECT_TRUE(parsed(frames.body).find("momentary") != nullptr);
  EXPECT_TRUE(stdfs::exists(studio_.projects() / "song" / ".cache" / "reference-frames.json"));

  EXPECT_EQ(post("/api/app/reference", R"({"file":"/nowhere/x.wav"})").status / 100, 4);
}

// The warm-up the module list starts with the studio: it analyses the open
// session's reference into the project's cache and says so on the console,
// and keeps quiet whenever there is nothing it could measure.
TEST(ReferenceWarmUp, MeasuresTheOpenReferenceAndSaysSoOnlyWhenItDid) {
  struct WarmCase {
    const char* what;
    bool open_project;
    const char* reference_file;  // "" for none; "master" for a real WAV
    std::string output;
  };
  const WarmCase cases[] = {
      {"measured", true, "master", "  reference   Master measured\n"},
      {"file gone", true, "/nowhere/master.wav", ""},
      {"not audio", true, "notes", ""},
      {"no reference", true, "", ""},
      {"no project", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder stems;
    testing::TestStudio studio;
    if (c.open_project) {
      Session session = stem_session(stems.path());
      const std::string kind = c.reference_file;
      if (!kind.empty()) {
        Reference reference;
        reference.name = "Master";
        reference.file = kind == "master" ? sox_stem(stems.path(), "master", "pinknoise").string()
                         : kind == "notes"  ? (stems.path() / "notes.wav").string()
                                            : kind;
        if (kind == "notes") testing::write_text(reference.file, "not audio");
        reference.frames = 3 * 48000;
        reference.channels = 2;
        reference.sample_rate = 48000;
        session.reference = reference;
      }
      studio.open_directly("song", session);
    }
    ::testing::internal::CaptureStdout();
    const async::TaskHandle warm_up = start_reference_warm_up(studio.shared_state());
    ASSERT_TRUE(studio.run([&] { return warm_up.join(); }).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(stdfs::exists(studio.projects() / "song" / ".cache" / "reference-measurements.json"),
              !c.output.empty());
  }
}

}  // namespace
}  // namespace sorvani::render
