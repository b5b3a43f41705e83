// The plan routes over a running studio on a loopback port: the check's
// replies as case files, the render's reply, plan.json and the events a
// WebSocket client sees, and renders of one slug at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "records/session.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/studio/test_studio.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"
#include "support/ws_client.h"

namespace sorvani::plan {
namespace {

namespace stdfs = std::filesystem;
using sorvani::testing::TestStudio;

std::string plan_body(const std::string& source) {
  json::Value::Object body;
  body.emplace("source", json::Value(source));
  return json::write_value_compact(json::Value(std::move(body)));
}

stdfs::path plan_routes_stem(const stdfs::path& folder, const std::string& name,
                             const std::vector<std::string>& synth) {
  const stdfs::path out = folder / (name + ".wav");
  std::vector<std::string> args = {"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                                   out.string(), "synth", "4"};
  args.insert(args.end(), synth.begin(), synth.end());
  EXPECT_TRUE(sorvani::testing::sox(args));
  return out;
}

// Two tracks of four seconds ("hats" named Hats, "bass"), on the bus
// "drums", at 48 kHz and 120 BPM.
Session plan_routes_session(const stdfs::path& stems) {
  Session s;
  s.name = "demo";
  s.sample_rate = 48000;
  s.tempo = 120.0;
  s.tail_seconds = 0.0;
  const auto add = [&](const std::string& id, const std::string& name, const std::vector<std::string>& synth) {
    Track track;
    track.id = id;
    track.name = name;
    track.file = plan_routes_stem(stems, id, synth).string();
    track.frames = 4 * 48000;
    track.channels = 2;
    track.bus = "drums";
    s.tracks.push_back(track);
  };
  add("hats", "Hats", {"whitenoise", "vol", "0.05"});
  add("bass", "Bass", {"sine", "55", "vol", "0.3"});
  s.buses.push_back(Bus{"drums", "Drums", "", Strip{}});
  return s;
}

class PlanRoutes : public ::testing::Test {
 protected:
  PlanRoutes() { studio_.open_directly("demo", plan_routes_session(stems_.path())); }

  sorvani::testing::HttpReply post(const std::string& action, const std::string& source) {
    return sorvani::testing::call(studio_.port(), "POST", "/api/app/plan/" + action,
                                  sorvani::testing::json_headers(), plan_body(source));
  }
  stdfs::path plans() { return studio_.projects() / "demo" / "bounces" / "plans"; }

  sorvani::testing::TempFolder stems_;
  TestStudio studio_ = TestStudio([] {
    sorvani::testing::TestStudioOptions options;
    options.kernel_routes = true;
    return options;
  }());
};

// The song a case asks for in its optional `song` section, one change a
// line on top of the two tracks: "no tracks", "tail <seconds>".
Session plan_case_session(const sorvani::testing::TextCase& c, const stdfs::path& stems) {
  Session session = plan_routes_session(stems);
  if (!c.find("song")) return session;
  for (const std::string& line : c.lines("song")) {
    if (line == "no tracks") session.tracks.clear();
    else if (line.starts_with("tail ")) session.tail_seconds = std::stod(line.substr(5));
    else ADD_FAILURE() << "unknown song line: " << line;
  }
  return session;
}

// plan: the text sent. reply: the status and the body of the check.
SORVANI_TEXT_CASES(PlanCheckReplies, "tests/daw/plan/routes/cases/check", [](const sorvani::testing::TextCase& c) {
  sorvani::testing::TempFolder stems;
  TestStudio studio;
  studio.open_directly("demo", plan_case_session(c, stems.path()));
  const auto reply = sorvani::testing::call(studio.port(), "POST", "/api/app/plan/check",
                                            sorvani::testing::json_headers(), plan_body(c.text("plan")));
  return sorvani::testing::Outputs{{"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
});

// project: "open" (the two tracks) or "none"; token: "none" sends the
// request without one. The body: "source" sent as the plan's text, a
// "source of" that many dashes, or "body" as it is. check and render: each
// route's status and reply. Refusals come before any check, and no plan
// is written.
SORVANI_TEXT_CASES(PlanRouteRefusals, "tests/daw/plan/routes/cases/refusals",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder stems;
                     TestStudio studio;
                     if (c.lines("project").at(0) == "open") {
                       studio.open_directly("demo", plan_routes_session(stems.path()));
                     }
                     const std::string headers = c.find("token") ? "Content-Type: application/json\r\n"
                                                                 : sorvani::testing::json_headers();
                     if (c.find("token")) EXPECT_EQ(c.lines("token").at(0), "none");
                     std::string body;
                     if (const std::string* source = c.find("source")) body = plan_body(*source);
                     if (c.find("source of")) body = plan_body(std::string(std::stoul(c.lines("source of").at(0)), '-'));
                     if (const std::string* raw = c.find("body")) body = *raw;
                     sorvani::testing::Outputs outputs;
                     for (const std::string action : {"check", "render"}) {
                       const auto reply = sorvani::testing::call(studio.port(), "POST", "/api/app/plan/" + action,
                                                                 headers, body);
                       outputs.emplace_back(action, std::to_string(reply.status) + " " + reply.body + "\n");
                     }
                     EXPECT_FALSE(stdfs::exists(studio.projects() / "demo" / "bounces" / "plans"));
                     return outputs;
                   });

TEST_F(PlanRoutes, ARenderOfAPlanWithErrorsIsRefusedWithTheCheckDiagnostics) {
  const std::string source = "range 0 to 1\npass a\n  nobody: mute\n";
  const auto check = post("check", source);
  const auto render = post("render", source);
  ASSERT_EQ(check.status, 200);
  EXPECT_EQ(render.status, 422);
  auto checked = json::parse_value(check.body);
  auto refused = json::parse_value(render.body);
  ASSERT_TRUE(checked.ok() && refused.ok());
  EXPECT_EQ(refused.value().find("error")->as_string(), "the plan has errors");
  EXPECT_TRUE(*refused.value().find("diagnostics") == *checked.value().find("diagnostics"));
  EXPECT_FALSE(stdfs::exists(studio_.projects() / "demo" / "bounces" / "plans"));
}

TEST_F(PlanRoutes, ARenderAnswersItsPlanJsonWithTheSecondsAndTellsTheBrowsers) {
  sorvani::testing::WsClient ws(studio_.port(), "/ws?token=" + std::string(sorvani::testing::kStudioToken));
  ASSERT_TRUE(ws.read());  // hello
  ASSERT_TRUE(ws.read());  // status
  const auto reply = post("render", "plan Two Takes\nrange 0.5 to 1.5\npass as it is\npass no bass\n  bass: mute\n");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto answered = json::parse_value(reply.body);
  ASSERT_TRUE(answered.ok());
  json::Value plan = answered.value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : plan.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"diagnostics", "name", "notes", "passes", "seconds", "slug"}));
  EXPECT_GT(plan.find("seconds")->as_number(), 0.0);
  plan.as_object().erase("seconds");
  auto stored = json::parse_value(sorvani::testing::read_text(plans() / "two-takes" / "plan.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value() == plan);
  std::vector<std::string> told;
  while (told.size() < 3) {
    std::optional<std::string> message = ws.read();
    ASSERT_TRUE(message);
    if (message->find(R"("kind":"plan")") != std::string::npos) told.push_back(*message);
  }
  EXPECT_EQ(told, (std::vector<std::string>{
                      R"({"type":"app","event":{"kind":"plan","name":"as it is","of":2,"pass":0,"state":"rendering"}})",
                      R"({"type":"app","event":{"kind":"plan","name":"no bass","of":2,"pass":1,"state":"rendering"}})",
                      R"({"type":"app","event":{"kind":"plan","name":"Two Takes","state":"rendered"}})",
                  }));
  // The media route serves what the reply's url names.
  const std::string url = plan.find("passes")->as_array()[1].find("url")->as_string();
  EXPECT_EQ(url, "/media/plan/two-takes/pass-2.wav");
  const auto media = sorvani::testing::call(studio_.port(), "GET", url, sorvani::testing::bearer());
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.body.size(), stdfs::file_size(plans() / "two-takes" / "pass-2.wav"));
  // Every pass reads in the outside readers without a warning.
  for (const char* pass : {"pass-1.wav", "pass-2.wav"}) {
    EXPECT_EQ(sorvani::testing::wav_reader_complaints(plans() / "two-takes" / pass), "") << pass;
  }
}

// cap: the most bytes any file written may hold while the plan renders
// (its passes fit, its plan.json does not); plan: the text sent; slug: the
// plan's folder. reply: the render's status and body. No browser is told
// of a render, and no folder of the plan is left.
SORVANI_TEXT_CASES(PlanRenderFailures, "tests/daw/plan/routes/cases/failed_render",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder stems;
                     sorvani::testing::TestStudioOptions options;
                     options.kernel_routes = true;
                     TestStudio studio(options);
                     studio.open_directly("demo", plan_routes_session(stems.path()));
                     studio.take_events();
                     sorvani::testing::HttpReply reply;
                     {
                       sorvani::testing::FileSizeCap cap(std::stoull(c.lines("cap").at(0)));
                       reply = sorvani::testing::call(studio.port(), "POST", "/api/app/plan/render",
                                                      sorvani::testing::json_headers(),
                                                      plan_body(c.text("plan")));
                     }
                     for (const std::string& event : studio.take_events()) {
                       EXPECT_EQ(event.find(R"("state":"rendered")"), std::string::npos) << event;
                     }
                     const stdfs::path plans = studio.projects() / "demo" / "bounces" / "plans";
                     EXPECT_FALSE(stdfs::exists(plans / c.lines("slug").at(0)));
                     return sorvani::testing::Outputs{
                         {"reply", std::to_string(reply.status) + " " + reply.body + "\n"}};
                   });

TEST_F(PlanRoutes, RendersOfOneSlugAtOnceNeverMixTheirFiles) {
  // One plan of three short passes, one of two long ones, under one slug.
  const std::string sources[] = {"plan Mix Check\nrange 0 to 0.25\npass a\npass b\npass c\n",
                                 "plan mix-check\nrange 0 to 1\npass a\npass b\n"};
  std::vector<int> statuses(6, 0);
  std::vector<std::thread> renders;
  for (int i = 0; i < 6; ++i) {
    renders.emplace_back([&, i] { statuses[i] = post("render", sources[i % 2]).status; });
  }
  for (std::thread& t : renders) t.join();
  EXPECT_EQ(statuses, std::vector<int>(6, 200));
  const stdfs::path folder = plans() / "mix-check";
  auto stored = json::parse_value(sorvani::testing::read_text(folder / "plan.json"));
  ASSERT_TRUE(stored.ok());
  std::set<std::string> expected = {"plan.json"};
  for (const json::Value& pass : stored.value().find("passes")->as_array()) {
    const std::string file = "pass-" + std::to_string(pass.find("index")->as_unsigned() + 1) + ".wav";
    expected.insert(file);
    const double seconds = pass.find("end")->as_number() - pass.find("start")->as_number();
    const auto frames = sorvani::testing::run_program_output({"soxi", "-s", (folder / file).string()});
    EXPECT_EQ(frames.out, std::to_string(static_cast<int>(seconds * 48000)) + "\n") << file;
  }
  std::set<std::string> found;
  for (const auto& entry : stdfs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  EXPECT_EQ(found, expected);
  std::set<std::string> beside;
  for (const auto& entry : stdfs::directory_iterator(plans())) beside.insert(entry.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"mix-check"}));
}

}  // namespace
}  // namespace sorvani::plan
