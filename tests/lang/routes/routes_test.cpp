// The kernel's program routes over real sockets on 127.0.0.1. The case
// files hold requests and the replies and files they lead to; the tests
// below follow runs into the runtime graph, runtime.json and the status
// channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_record.h"
#include "lang/check/check.h"
#include "lang/lexer/forms.h"
#include "lang/routes/routes.h"
#include "lang/routes/run.h"
#include "server/kernel/kernel_state.h"
#include "support/files.h"
#include "support/held_work.h"
#include "support/http_client.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/ws_client.h"
#include "graph/runtime_store.h"

namespace sorvani::lang {
namespace {

using namespace sorvani::check;
using namespace sorvani::lexer;

using testing::HttpReply;

testing::TestStudioOptions with_kernel_routes(async::RuntimeOptions runtime = {2, 4}) {
  testing::TestStudioOptions options;
  options.kernel_routes = true;
  options.runtime = runtime;
  return options;
}

// The studio's kernel API, program routes included, on an ephemeral port;
// the workspace root is the studio's home.
class ProgramRoutes {
 public:
  explicit ProgramRoutes(async::RuntimeOptions runtime = {2, 4}) : studio_(with_kernel_routes(runtime)) {}

  const std::filesystem::path& root() const { return studio_.home(); }
  kernel::KernelState& kernel() { return studio_.kernel(); }
  graph::RuntimeStore& runtime_graph() { return studio_.runtime_graph(); }
  std::uint16_t port() const { return studio_.port(); }

  HttpReply post(std::string_view path, std::string_view body,
                 std::string_view token = testing::kStudioToken) {
    return testing::call(port(), "POST", path, testing::json_headers(token), body);
  }

  // runtime.json once every change so far is saved.
  std::optional<std::string> saved_record() {
    EXPECT_TRUE(studio_.runtime_graph().flush().ok());
    const auto file = root() / ".sorvani" / "runtime.json";
    if (!std::filesystem::exists(file)) return std::nullopt;
    return testing::read_text(file);
  }

 private:
  testing::TestStudio studio_;
};

// Every file below the root but the studio's own folders (.sorvani,
// projects): its path and text.
std::string disk_listing(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = std::filesystem::relative(it->path(), root).generic_string();
    if (relative == ".sorvani" || relative == "projects") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      lines.push_back(relative + "/\n");
    } else {
      lines.push_back(relative + ": " + testing::read_text(it->path()) + "\n");
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

SORVANI_TEXT_CASES(ProgramRouteCases, "tests/lang/routes/cases", [](const testing::TextCase& c) {
  ProgramRoutes routes;
  if (c.find("folders"))
    for (const std::string& folder : c.lines("folders"))
      if (!folder.empty()) std::filesystem::create_directories(routes.root() / folder);
  if (c.find("existing"))
    for (const std::string& file : c.lines("existing"))
      if (!file.empty()) testing::write_text(routes.root() / file, "an older program\n");
  const HttpReply reply = testing::http_exchange(routes.port(), testing::request_from_text(c.text("request"), testing::kStudioToken));
  return testing::Outputs{{"status", std::to_string(reply.status) + "\n"},
                          {"content-type", std::string(reply.headers.get("Content-Type").value_or("")) + "\n"},
                          {"body", reply.body + "\n"},
                          {"disk", disk_listing(routes.root())}};
});

TEST(FileRoute, AProgramFolderThatLinksOutOfTheWorkspaceIsRefused) {
  ProgramRoutes routes;
  testing::TempFolder elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), routes.root() / "keltra");
  const HttpReply reply = routes.post("/api/file", R"({"path":"keltra/a.klx","source":"x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "a.klx"));
}

TEST(FileRoute, ProgramsBehindLinksOrNotInUtf8AreNotRead) {
  ProgramRoutes routes;
  testing::TempFolder elsewhere;
  testing::write_text(elsewhere / "a.klx", "floor 1\n");
  std::filesystem::create_directories(routes.root() / "keltra");
  std::filesystem::create_directory_symlink(elsewhere.path(), routes.root() / "keltra" / "out");
  std::filesystem::create_symlink(elsewhere / "a.klx", routes.root() / "keltra" / "b.klx");
  testing::write_text(routes.root() / "keltra" / "latin1.klx", "caf\xe9\n");
  const std::string headers = testing::json_headers();
  EXPECT_EQ(testing::call(routes.port(), "GET", "/api/file?path=keltra/out/a.klx", headers).status, 400);
  EXPECT_EQ(testing::call(routes.port(), "GET", "/api/file?path=keltra/b.klx", headers).status, 400);
  const HttpReply latin1 = testing::call(routes.port(), "GET", "/api/file?path=keltra/latin1.klx", headers);
  EXPECT_EQ(latin1.status, 404);
  EXPECT_EQ(latin1.body, R"({"error":"stream did not contain valid UTF-8"})");
  // The listing names the file that is there and nothing behind a link.
  EXPECT_EQ(testing::call(routes.port(), "GET", "/api/files", headers).body,
            R"([{"name":"latin1.klx","path":"keltra/latin1.klx","language":"keltra"}])");
}

json::Value parsed(const std::string& text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

std::string run_body(std::string_view language, std::string_view source) {
  json::Value::Object body;
  body["language"] = json::Value(std::string(language));
  body["source"] = json::Value(std::string(source));
  return json::write_value_compact(json::Value(std::move(body)));
}

std::vector<std::string> channels_of(const json::Value& emissions) {
  std::vector<std::string> channels;
  for (const json::Value& value : emissions.as_array())
    channels.push_back(value.as_object().at("channel").as_string());
  return channels;
}

// An accepted keltra program of about `bytes` bytes: constructs with
// stages, set lines, targets, rungs and pads.
std::string large_program(std::size_t bytes) {
  std::string text = "floor 0.02\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "construct c" + n + " from track(t" + n + ") bars 1 to 8 {\n"
            "  stage cut := filter(low, cutoff: 1800#10, q: 0.9)\n"
            "  stage echo := delay(beats: 0.75, feedback: 0.4#0.01)\n"
            "  stage room := reverb(size: 0.84, mix: 0.3)\n"
            "  set cut.cutoff 1200#10 at bar 2.5\n"
            "  set echo.feedback 0.5 at bar 4\n"
            "  target { crest >= 6.0#0.5 loudness >= -14#0.1 }\n"
            "  via { rung a at 0.6 >> rung b at 0.6 }\n"
            "}\n"
            "pad c" + n + " { x -> cut.cutoff from 200 to 8000 exp y -> room.mix from 0 to 1 }\n";
  }
  return text;
}

TEST(CheckRoute, AReportStaysInProportionToTheProgram) {
  // Two thousand stages, and as many lines that name a stage there is not:
  // each finding's remedy lists the stages, cut after a few.
  std::string program = "floor 0.02\nconstruct c from track(x) {\n  target { crest >= 6#1 }\n";
  for (int i = 0; i < 2000; ++i) program += "  stage s" + std::to_string(10000 + i) + "\n";
  for (int i = 0; i < 2000; ++i) program += "  set gone.cutoff 1 at bar 2\n";
  program += "}\n";
  ProgramRoutes routes;
  const HttpReply reply = routes.post("/api/check", run_body("keltra", program));
  ASSERT_EQ(reply.status, 200);
  const json::Value report = parsed(reply.body);
  EXPECT_EQ(report.as_object().at("diagnostics").as_array().size(), 2000u);
  EXPECT_LT(reply.body.size(), 16 * program.size());
}

TEST(ProgramRoutes, AProgramAboveTheCeilingIsRefusedUnread) {
  ProgramRoutes routes;
  const std::string source(kLargestProgramBytes + 1, ' ');
  const std::string refusal =
      json::write_value_compact(json::Value(json::Value::Object{{"error", json::Value(program_too_large(source.size()))}}));
  for (const char* path : {"/api/check", "/api/run"}) {
    const HttpReply reply = routes.post(path, run_body("keltra", source));
    EXPECT_EQ(reply.status, 413) << path;
    EXPECT_EQ(reply.body, refusal) << path;
  }
  json::Value::Object write;
  write["path"] = json::Value("keltra/big.klx");
  write["source"] = json::Value(source);
  const HttpReply written = routes.post("/api/file", json::write_value_compact(json::Value(std::move(write))));
  EXPECT_EQ(written.status, 413);
  EXPECT_EQ(written.body, refusal);
  EXPECT_FALSE(std::filesystem::exists(routes.root() / "keltra" / "big.klx"));
  // A file someone put there is not read past the ceiling either.
  testing::write_text(routes.root() / "keltra" / "big.klx", source);
  const HttpReply read = testing::call(routes.port(), "GET", "/api/file?path=keltra/big.klx", testing::bearer());
  EXPECT_EQ(read.status, 404);
  EXPECT_LT(read.body.size(), 1000u);
}

// One worker thread serves every request while a large program is checked
// or run. Its check is held on the heavy lane (its decode let through, the
// check stopped at the lane's hook), so the program is known to be mid-way:
// read, parsed and checked beside the worker and outside the graph's lock,
// it leaves the graph route answering all the while. Work on the worker, or
// a parse under the graph's lock, would leave the route unanswered until
// the program is let go.
TEST(ProgramRoutes, LargeProgramsDoNotHoldUpTheGraphRoute) {
  // A run's program: one construct among a great many species blocks,
  // all work for the parser and little for the graph.
  std::string parsed_mostly = "floor 0.02\nconstruct c from track(x) { target { crest >= 6#1 } }\n";
  for (int i = 0; parsed_mostly.size() < 600 * 1024; ++i)
    parsed_mostly += "species s" + std::to_string(i) + " { voices: 4 spread: 0.5 { depth: 2 } }\n";
  const struct {
    const char* path;
    std::string program;
  } cases[] = {{"/api/check", large_program(600 * 1024)}, {"/api/run", parsed_mostly}};
  for (const auto& c : cases) {
    testing::HeldWork held(1);
    async::RuntimeOptions runtime{1, 4};
    runtime.heavy.before_job = held.hook();
    ProgramRoutes routes(runtime);
    testing::HttpClient program(routes.port(), std::chrono::seconds(300));
    program.send(testing::http_request("POST", c.path, testing::json_headers(), run_body("keltra", c.program)));
    ASSERT_TRUE(held.wait_for_held(1)) << c.path << ": the program never reached its check";
    testing::HttpClient graph(routes.port());
    const std::string poll = "GET /api/graph HTTP/1.1\r\nHost: 127.0.0.1\r\n" + testing::bearer() + "\r\n";
    for (int i = 0; i < 3; ++i) {
      graph.send(poll);
      const auto reply = graph.read_reply();
      ASSERT_TRUE(reply && reply->status == 200) << c.path << ": the graph route did not answer";
    }
    held.open();
    const auto answered = program.read_reply();
    ASSERT_TRUE(answered) << c.path;
    EXPECT_EQ(answered->status, 200) << c.path << ": " << answered->body.substr(0, 200);
  }
}

TEST(RunRoute, RecordsEachConstructWithItsPowerAndTargets) {
  ProgramRoutes routes;
  const std::string program =
      "floor 0.02\n"
      "construct b from track(x) { target { crest >= 6.0#0.5 true_peak <= -1.0#0.1 } }\n"
      "construct a from track(x) { target { crest >= 6#1 } via { rung r at 0.5 rung s at 0.6 } }\n";
  const HttpReply reply = routes.post("/api/run", run_body("keltra", program));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::Value run = parsed(reply.body);
  const auto& object = run.as_object();
  EXPECT_TRUE(object.at("check").as_object().at("accepted").as_bool());
  EXPECT_EQ(object.count("decline"), 0u);
  // Sorted by node name: construct a's values come first though recorded later.
  EXPECT_EQ(channels_of(object.at("emissions")),
            (std::vector<std::string>{"construct.a.composite_power", "construct.a.target.crest",
                                      "construct.b.composite_power", "construct.b.target.crest",
                                      "construct.b.target.true_peak"}));
  const auto& first = object.at("emissions").as_array().at(0).as_object();
  EXPECT_DOUBLE_EQ(first.at("magnitude").as_number(), 0.8);
  EXPECT_EQ(first.at("floor").as_number(), 0.02);
  EXPECT_EQ(first.at("origin").as_string(), "keltra");
  EXPECT_EQ(first.at("kind").as_string(), "reading");
  const auto& peak = object.at("emissions").as_array().at(4).as_object();
  EXPECT_EQ(peak.at("magnitude").as_number(), -1.0);
  EXPECT_EQ(peak.at("floor").as_number(), 0.1);
  EXPECT_EQ(object.at("report").as_object().at("emissions").as_unsigned(), 5u);
  EXPECT_EQ(object.at("report").as_object().at("record").as_unsigned(), 5u);
  // The record on disk holds the nodes with their chunks.
  const json::Value saved = parsed(routes.saved_record().value_or(""));
  EXPECT_EQ(saved.as_object().at("nodes").as_object().size(), 2u);
}

// The run is recorded from the program as parsed for its check: the
// graph's lock is held for the recording alone, never for a parse.
TEST(RunRoute, RecordsTheProgramParsedForItsCheck) {
  const struct {
    const char* language;
    const char* source;
    std::vector<std::string> channels;
    bool declines;
  } cases[] = {
      {"keltra", "floor 0.02\nconstruct a from track(x) { target { crest >= 6#1 } }\n",
       {"construct.a.composite_power", "construct.a.target.crest"}, false},
      {"dornet",
       "floor 0.02\nseek s not { thin } toward { r } via { rung a at 0.6 >> rung b at 0.6 >> rung c at 0.6 }\n"
       "until closure otherwise decline yield found\n",
       {"seek.s.composite_power"}, false},
  };
  for (const auto& c : cases) {
    const CheckedProgram checked = parse_and_check(c.language, c.source, 0.001);
    ASSERT_TRUE(checked.report.accepted) << c.language;
    ASSERT_TRUE(checked.program.has_value());
    graph::RuntimeGraph graph;
    const RunRecord run = record_program_run(graph, *checked.program);
    std::vector<std::string> channels;
    for (const Value& value : run.emissions) channels.push_back(value.channel);
    EXPECT_EQ(channels, c.channels) << c.language;
    EXPECT_EQ(run.decline.has_value(), c.declines) << c.language;
  }
  EXPECT_FALSE(parse_and_check("keltra", "construct {", 0.001).program.has_value())
      << "a text that does not parse leaves nothing to run";
}

TEST(RunRoute, ARefusedProgramChangesNothing) {
  ProgramRoutes routes;
  const HttpReply reply = routes.post("/api/run", run_body("keltra", "construct c { }"));
  ASSERT_EQ(reply.status, 200);
  const json::Value run = parsed(reply.body);
  EXPECT_FALSE(run.as_object().at("check").as_object().at("accepted").as_bool());
  EXPECT_TRUE(run.as_object().at("emissions").as_array().empty());
  EXPECT_EQ(run.as_object().at("report").as_object().at("record").as_unsigned(), 0u);
  EXPECT_FALSE(routes.saved_record().has_value());
}

TEST(RunRoute, ASecondRunAnswersOnlyItsOwnValues) {
  ProgramRoutes routes;
  const std::string body = run_body("keltra", "floor 0.02\nconstruct c from track(x) { }\n");
  ASSERT_EQ(routes.post("/api/run", body).status, 200);
  const json::Value second = parsed(routes.post("/api/run", body).body);
  const auto& emissions = second.as_object().at("emissions").as_array();
  ASSERT_EQ(emissions.size(), 1u);
  EXPECT_EQ(emissions[0].as_object().at("record").as_unsigned(), 2u);
  const json::Value saved = parsed(routes.saved_record().value_or(""));
  const auto& chunks = saved.as_object().at("nodes").as_object().at("construct.c").as_object().at("chunks");
  EXPECT_EQ(chunks.as_array().size(), 2u) << "the chunk is attached again";
}

// A graph loaded from a record whose counter ran ahead of its values (41
// numbers handed out, 2 values kept): a run answers only its own values,
// numbered on from the counter, and runtime.json holds the run by the time
// the route answers.
TEST(RunRoute, ARunAfterAnUnevenRecordAnswersOnlyItsOwnValuesOnceSaved) {
  ProgramRoutes routes;
  RuntimeSnapshot uneven;
  uneven.record = 41;
  for (std::uint64_t record : {40u, 41u}) {
    Value old = *graph::new_number_value("older", 1.0, 0.1, "", "keltra");
    old.record = record;
    uneven.nodes["construct.old"].values.push_back(old);
  }
  uneven.nodes["construct.old"].tau = "construct.old";
  routes.runtime_graph().change_blocking(
      [&uneven](graph::RuntimeGraph& g) { g = graph::restore_runtime_graph(uneven); });
  const std::string body = run_body("keltra", "floor 0.02\nconstruct c from track(x) { }\n");
  for (std::uint64_t run = 1; run <= 5; ++run) {
    const json::Value reply = parsed(routes.post("/api/run", body).body);
    const auto& emissions = reply.as_object().at("emissions").as_array();
    ASSERT_EQ(emissions.size(), 1u) << json::write_value_compact(reply);
    EXPECT_EQ(emissions[0].as_object().at("record").as_unsigned(), 41u + run);
    const auto on_disk = graph::load_runtime_snapshot(routes.root());
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->record, 41u + run) << "answered before runtime.json held run " << run;
  }
}

// A rung reaches the first node, by name, emitting a channel that is the
// rung's name or begins with it and a dot: "construct" reaches construct.x,
// "seek" the first seek node.
TEST(RunRoute, SeeksWhoseProbesReachTwoNodesDecline) {
  ProgramRoutes routes;
  ASSERT_EQ(routes.post("/api/run", run_body("keltra", "floor 0.02\nconstruct x from track(a) { }")).status,
            200);
  const std::string dornet =
      "floor 0.05\n"
      "seek first not { thin } toward { } via { rung construct at 0.45 >> rung nowhere at 0.30\n"
      "  >> rung seek at 0.55 } until closure otherwise decline yield found\n"
      "seek second not { thin } toward { } via { rung seek at 0.6 rung construct at 0.6\n"
      "  rung nowhere at 0.6 } until closure otherwise decline yield found\n";
  const HttpReply reply = routes.post("/api/run", run_body("dornet", dornet));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json::Value run = parsed(reply.body);
  ASSERT_EQ(run.as_object().count("decline"), 1u) << reply.body;
  // The second seek's decline, the reply's last key: it stopped once no
  // later probe reached a new node.
  EXPECT_TRUE(reply.body.ends_with(
      R"(,"decline":{"classes":["seek.first","construct.x"],"probes_invoked":["seek","construct"],)"
      R"("discriminating_probe":"nowhere"}})"))
      << reply.body;
  std::vector<std::string> declines;
  for (const json::Value& v : run.as_object().at("emissions").as_array())
    if (v.as_object().at("kind").as_string() == "decline")
      declines.push_back(json::write_value_compact(v.as_object().at("magnitude")) + " on " +
                         v.as_object().at("channel").as_string());
  EXPECT_EQ(declines, (std::vector<std::string>{R"(["construct.x","seek.first"] on seek.first.decline)",
                                                R"(["seek.first","construct.x"] on seek.second.decline)"}));
}

TEST(RunRoute, ProbesStopWhenNoLaterOneReachesANewNode) {
  ProgramRoutes routes;
  ASSERT_EQ(routes.post("/api/run", run_body("keltra", "floor 0.02\nconstruct x from track(a) { }")).status,
            200);
  const std::string dornet =
      "floor 0.02\nseek s not { t } toward { } via { rung construct at 0.9 rung b at 0.9\n"
      " rung construct at 0.9 } until converged yield f\n";
  const json::Value run = parsed(routes.post("/api/run", run_body("dornet", dornet)).body);
  EXPECT_EQ(run.as_object().count("decline"), 0u);
  EXPECT_EQ(channels_of(run.as_object().at("emissions")), (std::vector<std::string>{"seek.s.composite_power"}));
}

TEST(RunRoute, DeltasReachTheStatusChannel) {
  ProgramRoutes routes;
  testing::WsClient ws(routes.port(), "/ws?token=" + std::string(testing::kStudioToken));
  ASSERT_TRUE(ws.read().has_value()) << "hello";
  ASSERT_TRUE(ws.read().has_value()) << "status";
  ASSERT_EQ(routes.post("/api/run", run_body("keltra", "floor 0.02\nconstruct lead from track(x) { }")).status, 200);
  const std::optional<std::string> delta = ws.read();
  ASSERT_TRUE(delta.has_value());
  const json::Value message = parsed(*delta);
  EXPECT_EQ(message.as_object().at("type").as_string(), "delta");
  EXPECT_NE(delta->find("construct.lead.composite_power"), std::string::npos) << *delta;
  EXPECT_NE(delta->find("keltra"), std::string::npos);
}

}  // namespace
}  // namespace sorvani::lang
