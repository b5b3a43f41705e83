// The observation of an exported render over a real kernel: measured,
// named by the (fake) model, recorded once per file and modification time,
// saved, kept in the history, published and listed by GET /api/exports.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_ollama_process.h"
#include "graph/graph_state.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "kernel_fixture.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "app/modules/modules.h"
#include "studio/observe/observe.h"
#include "studio/observe/observe_state.h"
#include "studio/observe/routes/observe_routes.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::kernel::testing {
namespace {

using sorvani::testing::FakeOllama;
using sorvani::testing::TempFolder;

// Kernel options for a test server: short waits, a chosen model endpoint, and an ObserveState that
// watch_of later finds by its type.
KernelOptions quick_options(const std::filesystem::path& root, std::string ollama,
                            std::string model = std::string(ollama::kDefaultModel)) {
  ollama::OllamaOptions asked = quiet_ollama();
  asked.endpoint = std::move(ollama);
  asked.model = std::move(model);
  // Must stay well under the 4000 ms delay of the slow and stalling fakes, or their cases would no
  // longer run into the time limit.
  asked.time_limit = std::chrono::milliseconds(1500);
  KernelOptions options = test_options(root, std::move(asked));
  observe::ObserveOptions watch;
  // Every observation waits for the file to settle first; 20 ms keeps that wait from dominating
  // the tests.
  watch.export_settle = std::chrono::milliseconds(20);
  options.subsystems.add(std::make_shared<observe::ObserveState>(std::move(watch)));
  return options;
}

// The reference points into the server's state, so it must not be kept beyond the server.
graph::RuntimeStore& runtime_of(KernelServer& server) {
  return *server.state().subsystems.get<graph::GraphState>().runtime;
}

observe::ObserveState& watch_of(KernelServer& server) {
  return server.state().subsystems.get<observe::ObserveState>();
}

// Needed by the test that asks for /api/exports over HTTP; the others look into the server's state
// directly.
KernelServer::RouterBuilder every_route() {
  return [](std::shared_ptr<KernelState> state) { return modules::build_kernel_router(std::move(state)); };
}

// As the watcher starts it: a job of its own, here waited for.
void observe(KernelServer& server, const std::filesystem::path& file) {
  // Joining the job before returning is what lets callers check history, graph and events straight
  // away without polling.
  const async::TaskHandle job =
      observe::start_observation(server.runtime().executor(), file, server.shared_state());
  auto done = server.runtime().block_on([job] { return job.join(); });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

// Takes only what is already queued and never waits; the first status other than a value ends it.
// Call it after observe() has returned, or messages still to come are missed.
std::vector<std::string> drain(EventReceiver& events) {
  std::vector<std::string> texts;
  for (;;) {
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) break;
    texts.push_back(write_ws_message(*received.value));
  }
  return texts;
}

// Half a second at 48000 Hz is 24000 frames, the count the published event is checked for. -D
// turns dithering off, so that each run measures the same samples, and the file name's extension
// tells sox which format to write.
std::filesystem::path sine(const TempFolder& folder, const std::string& name) {
  const auto render = folder / name;
  EXPECT_TRUE(sorvani::testing::sox({"-D", "-n", "-r", "48000", "-c", "2", "-b", "16",
                                     render.string(), "synth", "0.5", "sine", "440"}));
  return render;
}

// Copies the node out, so that it stays usable after the read ends. A name the graph does not hold
// gives a default Node, recognisable by its empty `tau`.
Node node_of(KernelServer& server, const std::string& name) {
  Node node;
  runtime_of(server).read_blocking([&](const graph::RuntimeGraph& graph) {
    if (auto it = graph.nodes.find(name); it != graph.nodes.end()) node = it->second;
  });
  return node;
}

std::vector<std::string> channels_of(const Node& node) {
  std::vector<std::string> channels;
  for (const Value& value : node.values) channels.push_back(value.channel);
  return channels;
}

// What each kind of model answer leaves on the export: the distinctions and
// the model's note (the notes of the observation itself come first).
struct ModelCase {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> fake;  // the fake's options; empty: nothing listens
  std::vector<std::string> distinctions;
  std::string note_start;  // "" when the model leaves no note
};

class ModelAnswers : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelAnswers, EndInDistinctionsOrANote) {
  const ModelCase& c = GetParam();
  TempFolder root;
  // Started before the server, which needs its endpoint, and declared before it too, so the fake
  // is still there while the server shuts down. Without options none is started and the server is
  // pointed at a closed endpoint.
  std::optional<FakeOllama> fake;
  if (!c.fake.empty()) fake.emplace(c.fake);
  KernelServer server(
      quick_options(root.path(), fake ? fake->endpoint() : sorvani::testing::closed_endpoint()));
  observe(server, sine(root, "mix.wav"));

  // The lock is a temporary held to the end of this statement; the event is copied so the checks
  // below run without it.
  const ExportEvent event = watch_of(server).exports.lock_blocking()->history.back();
  EXPECT_EQ(event.distinctions, c.distinctions);
  // Stops the test here if there are no notes, since front() on an empty vector is undefined.
  ASSERT_GE(event.notes.size(), 1u);
  EXPECT_EQ(event.notes.front(), "project: no .flp found beside this render");
  const Node node = node_of(server, "render.mix");
  if (c.note_start.empty()) {
    EXPECT_EQ(event.notes.size(), 1u);
    // The "model" chunk appears only when the answer yielded distinctions; in the other branch the
    // measurement stands alone.
    EXPECT_EQ(node.chunks, (std::vector<std::string>{"measurement", "model"}));
    // The distinctions are the last value but one: the one note left by the observation follows
    // them.
    EXPECT_EQ(node.values.at(node.values.size() - 2).channel, "render.mix.distinctions");
    EXPECT_EQ(node.values.at(node.values.size() - 2).kind, ValueKind::finding);
  } else {
    // Guards the access to notes[1] below.
    ASSERT_EQ(event.notes.size(), 2u);
    EXPECT_TRUE(event.notes[1].starts_with(c.note_start)) << event.notes[1];
    EXPECT_EQ(node.chunks, (std::vector<std::string>{"measurement"}));
    // A failed model leaves its note as the last value, marked as an anomaly, with the same text
    // as in the event, so the graph and the history tell the same story.
    const Value& last = node.values.back();
    EXPECT_EQ(last.channel, "render.mix.note");
    EXPECT_EQ(last.kind, ValueKind::anomaly);
    EXPECT_EQ(last.origin, "studio");
    EXPECT_EQ(last.magnitude.as_string(), event.notes[1]);
  }
}

// In the first case "Wide Stereo" is turned into wide_stereo, good_mix is dropped as a judgement
// of quality, and the rest comes back sorted. The two delayed fakes run into the same 1500 ms
// limit but leave different notes: "unreachable" when no reply had begun, "reply unreadable" when
// it broke off in the body.
INSTANTIATE_TEST_SUITE_P(
    RenderObservation, ModelAnswers,
    ::testing::Values(
        ModelCase{"answering",
                  {"--response", R"({"distinctions": ["Wide Stereo", "sub_heavy", "good_mix"]})"},
                  {"sub_heavy", "wide_stereo"},
                  ""},
        ModelCase{"prose", {"--response", "It sounds warm and round."}, {},
                  "model: model returned no JSON object"},
        ModelCase{"only_quality_words", {"--response", R"({"distinctions":["clean","bad"]})"}, {},
                  "model: model drew no usable distinctions"},
        ModelCase{"refusing", {"--mode", "refuse"}, {}, "model: model reply unreadable: "},
        ModelCase{"unknown_model", {"--mode", "not-found"}, {}, "model: model reply unreadable: "},
        ModelCase{"garbled", {"--mode", "garbled"}, {}, "model: model reply unreadable: "},
        ModelCase{"unreachable", {}, {}, "model: model unreachable: "},
        ModelCase{"slow", {"--mode", "slow", "--delay-ms", "4000"}, {},
                  "model: model unreachable: "},
        ModelCase{"stalling_in_the_body", {"--mode", "stall", "--delay-ms", "4000"}, {},
                  "model: model reply unreadable: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderObservation, TheModelIsAskedWithTheMeasurementsOfTheRender) {
  TempFolder root;
  // The fake writes the requests it gets to this file, so the test sees the body as it was sent.
  const auto asked = root / "asked.jsonl";
  FakeOllama fake({"--log", asked.string(), "--model", "tiny"});
  KernelServer server(quick_options(root.path(), fake.endpoint(), "tiny"));
  observe(server, sine(root, "mix.wav"));

  const std::string body = sorvani::testing::read_text(asked);
  const std::string prompt_start = R"({"model":"tiny","prompt":"You are naming the distinctions)";
  EXPECT_TRUE(body.starts_with(prompt_start)) << body;
  // Inside the raw string \n is a backslash and an n, just as JSON escapes a line break within the
  // prompt; it does not stand for a real new line.
  EXPECT_NE(body.find(R"(Measurements taken of the material:\nlevel.peak = )"), std::string::npos)
      << body;
  // The \n in the raw part is again the escaped form, while the separate "\n" is the real line end
  // that closes the log entry. Together the pieces fix the order of the request's fields as well
  // as their values.
  EXPECT_TRUE(body.ends_with(
      R"((resolved to 0.6877)\n","stream":false,"format":"json",)"
      R"("options":{"temperature":0.1,"num_predict":256}})"
      "\n"))
      << body;
}

TEST(RenderObservation, ARenderIsRecordedOncePerVersionAndPublished) {
  TempFolder root;
  KernelServer server(quick_options(root.path(), sorvani::testing::closed_endpoint()),
                      every_route());
  // Subscribed before the first observation, so that its messages are waiting in the queue when
  // drain() looks.
  EventReceiver events = subscribe_events(server.state());
  const auto render = sine(root, "mix.wav");

  observe(server, render);
  // Same path and same modification time, so this call must add nothing: the two messages below
  // are the export and the graph's delta from the first call.
  observe(server, render);

  const auto published = drain(events);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[0].starts_with(R"({"type":"export","event":{"path":")" + render.string() +
                                       R"(","stem":"mix","bytes":)"))
      << published[0];
  EXPECT_NE(published[0].find(R"("audio":{"sample_rate":48000,"channels":2,"frames":24000,)"
                              R"("duration_seconds":0.5,"measurements":[{"channel":"level.peak",)"),
            std::string::npos)
      << published[0];
  // The order within the delta matters: the node is raised before a chunk or a value is attached
  // to it.
  EXPECT_TRUE(published[1].starts_with(
      R"({"type":"delta","deltas":[{"kind":"node_raised","tau":"render.mix"},)"
      R"({"kind":"chunk_attached","tau":"render.mix","chunk":"measurement"},)"
      R"({"kind":"value_emitted","tau":"render.mix","value":{"channel":"level.peak",)"))
      << published[1];

  const HttpReply listed = request(server.port(), "GET", "/api/exports", {bearer()});
  EXPECT_EQ(listed.status, 200);
  // Cuts the event out of {"type":"export","event":{...}}: the text from {"path" up to, but
  // without, the outer closing brace. In square brackets it must equal the reply byte for byte, so
  // the list and the live message share one form.
  EXPECT_EQ(listed.body, "[" + published[0].substr(published[0].find(R"({"path")"),
                                                     published[0].size() - 1 -
                                                         published[0].find(R"({"path")")) +
                             "]");
  // The same request without the bearer header is refused.
  EXPECT_EQ(request(server.port(), "GET", "/api/exports").status, 401);

  // Brings the graph to disk first; the snapshot below is read from the folder, not from the
  // running server.
  ASSERT_TRUE(runtime_of(server).flush().ok());
  auto saved = graph::load_runtime_snapshot(root.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->nodes.at("render.mix").chunks, (std::vector<std::string>{"measurement"}));
  // Nothing listens at the endpoint, so the last value saved is the model's note.
  EXPECT_EQ(channels_of(saved->nodes.at("render.mix")).back(), "render.mix.note");
}

TEST(RenderObservation, ARewrittenRenderIsObservedAgain) {
  TempFolder root;
  KernelServer server(quick_options(root.path(), sorvani::testing::closed_endpoint()));
  const auto render = sine(root, "mix.wav");
  observe(server, render);
  // The first entry is the access time, the second the modification time. The audio stays the
  // same, so the new time alone must make this a new version.
  const timespec later[2] = {{1'800'000'000, 0}, {1'800'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, render.c_str(), later, 0), 0);
  observe(server, render);
  EXPECT_EQ(watch_of(server).exports.lock_blocking()->history.size(), 2u);
}

TEST(RenderObservation, AFileGoneBeforeItSettledIsNotObserved) {
  TempFolder root;
  KernelServer server(quick_options(root.path(), sorvani::testing::closed_endpoint()));
  // The file never existed. The job must still end without an error, which observe() checks, and
  // leave neither an event nor a node.
  observe(server, root / "removed.wav");
  EXPECT_TRUE(watch_of(server).exports.lock_blocking()->history.empty());
  EXPECT_TRUE(node_of(server, "render.removed").tau.empty());
}

TEST(RenderObservation, AnUnreadableRenderIsRecordedWithItsNotes) {
  TempFolder root;
  const auto render = root / "broken.wav";
  sorvani::testing::write_text(render, "not audio");
  KernelServer server(quick_options(root.path(), sorvani::testing::closed_endpoint()));
  observe(server, render);
  const Node node = node_of(server, "render.broken");
  EXPECT_EQ(node.chunks, (std::vector<std::string>{"measurement"}));
  // Both values are notes, the measurement's before the project's, and the count guards the two
  // index accesses that follow.
  ASSERT_EQ(node.values.size(), 2u);
  EXPECT_TRUE(node.values[0].magnitude.as_string().starts_with("measurement: "));
  EXPECT_EQ(node.values[1].magnitude.as_string(), "project: no .flp found beside this render");
  // Nothing measured: the model was not asked, so it left no note.
  EXPECT_EQ(watch_of(server).exports.lock_blocking()->history.back().distinctions.size(), 0u);
}

TEST(RenderObservation, HistoryKeepsTheNewestFiveHundred) {
  TempFolder root;
  KernelServer server(quick_options(root.path(), sorvani::testing::closed_endpoint()));
  {
    // The lock lives in a block of its own because the observation needs the same lock to add its
    // event; held any longer, it would leave observe() waiting for ever.
    auto exports = watch_of(server).exports.lock_blocking();
    // Fills the history to the brim with blank events and marks the first, so that a single
    // further event has to push out exactly that one.
    exports->history.resize(observe::kExportHistoryLimit);
    exports->history.front().stem = "oldest";
  }
  const auto render = root / "late.wav";
  // Not audio, but an unreadable render is recorded too, and that is enough to add an event.
  sorvani::testing::write_text(render, "x");
  observe(server, render);
  auto exports = watch_of(server).exports.lock_blocking();
  EXPECT_EQ(exports->history.size(), observe::kExportHistoryLimit);
  EXPECT_NE(exports->history.front().stem, "oldest");
  EXPECT_EQ(exports->history.back().stem, "late");
}

TEST(RenderObservation, KeyIsThePathAndItsModificationTime) {
  TempFolder root;
  // A file that cannot be found counts as modified at 0, so a key can still be formed.
  EXPECT_EQ(observe::format_path_with_mtime(root / "missing.wav"),
            (root / "missing.wav").string() + "|0");
  const auto file = root / "a.wav";
  sorvani::testing::write_text(file, "x");
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The time is in whole milliseconds: 1700000000 s and 123456789 ns give 1700000000123, the
  // remaining 456789 ns being cut off.
  EXPECT_EQ(observe::format_path_with_mtime(file), file.string() + "|1700000000123");
}

}  // namespace
}  // namespace sorvani::kernel::testing
