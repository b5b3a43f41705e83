// The built studio with CLAP plug-ins that hang and crash: every render runs
// in a plug-in host program of its own, so 70 renders hanging in process()
// (more than the blocking pool's 64 threads) hold nothing the studio needs.
// MIDI, the app's info, a hosted set's proposals, the plug-in list and a
// render through a plug-in that behaves all answer while they hang; a crash
// takes only its child; and every hung child ends when its client leaves.
// The proof is the plug-ins' own sign that they hang (a file each, named by
// its process), never a clock.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/value.h"
#include "daemon_process.h"
#include "plugin_studio.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/temp_folder.h"

namespace sorvani::app {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::HttpClient;
using sorvani::testing::TempFolder;
using namespace testing;

// More renders than the studio's blocking pool has threads (64).
constexpr std::size_t kHung = 70;

// A studio whose only plug-in folder (~/.clap) holds the bundle that hangs
// or crashes and the one that behaves. Its plug-ins have an hour: only
// their clients' leaving ends them here.
PluginStudio hostile_studio(const TempFolder& folder) {
  return PluginStudio(folder, {"sorvani-hostile.clap", "sorvani-full.clap"});
}

// The measurements recorded on a node, one line each (the record numbers
// left out: they count every value of the graph).
std::string node_values(const PluginStudio& studio, const std::string& node) {
  const auto graph = studio.call("GET", "/api/graph");
  json::TextReader reader(graph.body);
  json::Value parsed;
  if (!reader.parse_value_as_written(parsed) || !reader.finish()) return "unreadable graph: " + graph.body;
  const json::Value* nodes = parsed.find("nodes");
  if (!nodes) return "no nodes";
  for (const json::Value& found : nodes->as_array()) {
    const json::Value* tau = found.find("tau");
    if (!tau || tau->as_string() != node) continue;
    std::string lines;
    for (const json::Value& value : found.find("values")->as_array()) {
      for (const char* key : {"channel", "magnitude", "floor", "unit", "kind", "origin"})
        lines += json::write_value_compact(*value.find(key)) + " ";
      lines += "\n";
    }
    return lines;
  }
  return "no node " + node;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

TEST(PluginsApart, SeventyHungRendersHoldNothingTheStudioNeedsAndEndWithTheirClients) {
  TempFolder folder;
  PluginStudio studio = hostile_studio(folder);
  ASSERT_TRUE(studio.start()) << studio.log();
  ASSERT_EQ(studio.call("POST", "/api/render", render_body("before", "sorvani.test.ramp")).body, R"({"rendered":true})");
  ASSERT_EQ(studio.call("POST", "/api/app/sets", R"({"name":"friday"})").status, 200);
  const auto hosted = studio.call("POST", "/api/app/live/host", R"({"addr":"127.0.0.1:0"})");
  ASSERT_EQ(hosted.status, 200) << hosted.body;

  std::vector<std::unique_ptr<HttpClient>> renders;
  for (std::size_t i = 0; i < kHung; ++i)
    renders.push_back(studio.send("POST", "/api/render", render_body("hung", "sorvani.test.hangs")));
  ASSERT_TRUE(wait_until([&] { return studio.hanging().size() == kHung; }, 120s))
      << studio.hanging().size() << " hang\n" << studio.log();

  // Everything a live set and MIDI need answers while all of them hang.
  EXPECT_EQ(studio.call("GET", "/api/app/midi").status, 200);
  EXPECT_EQ(studio.call("POST", "/api/app/midi/transport", R"({"playing": false})").status, 200);
  EXPECT_EQ(studio.call("GET", "/api/app/info").status, 200);
  const auto proposed = studio.call("POST", "/api/app/live/propose", R"({"text": "at bar 9 { }\n"})");
  EXPECT_EQ(proposed.status, 200) << proposed.body;
  EXPECT_NE(proposed.body.find(R"("accepted":true)"), std::string::npos) << proposed.body;
  EXPECT_EQ(studio.call("GET", "/api/app/live").status, 200);
  const auto listed = studio.call("GET", "/api/plugins");
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find("\"sorvani.test.hangs\""), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find("\"sorvani.test.ramp\""), std::string::npos) << listed.body;
  // The plug-in that behaves renders what it rendered before, exactly.
  EXPECT_EQ(studio.call("POST", "/api/render", render_body("during", "sorvani.test.ramp")).body, R"({"rendered":true})");
  EXPECT_EQ(node_values(studio, "construct.during"), node_values(studio, "construct.before"));
  EXPECT_NE(node_values(studio, "construct.before").find("clap_render"), std::string::npos);
  // A crash takes only its own child.
  const auto crashed = studio.call("POST", "/api/render", render_body("crash", "sorvani.test.crashes"));
  EXPECT_EQ(crashed.body, R"x({"rendered":false,"error":"stage s: plugin sorvani.test.crashes crashed (SIGSEGV) in process()"})x");
  EXPECT_EQ(studio.call("GET", "/api/app/info").status, 200);

  // They were all still hanging through those answers.
  const std::vector<pid_t> hanging = studio.hanging();
  ASSERT_EQ(hanging.size(), kHung);
  for (pid_t pid : hanging) EXPECT_TRUE(alive(pid)) << pid;
  for (pid_t pid : hanging) EXPECT_NE(pid, studio.pid());

  // Their clients leave: every child ends, long before its hour.
  renders.clear();
  EXPECT_TRUE(wait_until([&] {
    for (pid_t pid : hanging)
      if (alive(pid)) return false;
    return true;
  }, 60s)) << "a hung child outlived its client";
  EXPECT_EQ(studio.call("GET", "/api/app/info").status, 200);
}

}  // namespace
}  // namespace sorvani::app
