// A render exported into the folder `sorvani serve --watch` watches, end to
// end: the built daemon, the fake model, a browser's status channel, the
// kernel routes, and the runtime record across a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "daemon_process.h"
#include "graph/runtime_record.h"
#include "support/files.h"
#include "support/programs.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace sorvani::app::testing {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::TempFolder;

constexpr std::string_view kToken = "sv_watch_token_0123456789a";

ServeRun serve(const TempFolder& folder, const std::string& ollama, const std::string& logs) {
  std::filesystem::create_directories(folder / logs);
  ServeRun served = start_serve({"--fl-addr", "127.0.0.1:0", "--workspace", folder.file("ws"),
                                 "--token", std::string(kToken), "--ollama", ollama, "--watch",
                                 folder.file("renders")},
                                folder / logs);
  EXPECT_NE(served.port, 0) << served.out() << served.process->err();
  return served;
}

TEST(ServeWatch, AnExportedRenderReachesTheBrowserTheRoutesAndTheNextStart) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "renders");
  ChildProcess model(fake_ollama_program(),
                     {"--response", R"({"distinctions":["sub_heavy","short_decay"]})"},
                     folder.path());
  ASSERT_TRUE(wait_until([&] { return !model.out().empty(); }));
  const std::string ollama = "http://127.0.0.1:" + model.out().substr(0, model.out().find('\n'));

  std::string graph_before;
  std::string record_before;
  {
    ServeRun first = serve(folder, ollama, "first");
    // The watch is in place before the banner says the studio is ready, so
    // a render that lands once it is read cannot come before the watch.
    const size_t watching = first.out().find("watcher: watching " + folder.file("renders") + "\n");
    ASSERT_NE(watching, std::string::npos) << first.out();
    EXPECT_LT(watching, first.out().find("  sorvani daemon\n")) << first.out();
    sorvani::testing::WsClient browser(first.port, "/ws?token=" + std::string(kToken));
    sorvani::testing::WsClient other(first.port, "/ws?token=" + std::string(kToken));
    ASSERT_TRUE(browser.read_type("hello"));
    ASSERT_TRUE(other.read_type("hello"));

    // Made beside the folder and moved in whole, as an export lands.
    ASSERT_TRUE(sorvani::testing::sox({"-D", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                       folder.file("take.wav"), "synth", "0.5", "sine", "220"}));
    std::filesystem::rename(folder / "take.wav", folder / "renders" / "take.wav");

    const std::string exported = browser.read_type("export").value_or("");
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(other.read_type("export"), exported);
    EXPECT_NE(exported.find(R"("stem":"take")"), std::string::npos) << exported;
    EXPECT_NE(exported.find(R"("distinctions":["short_decay","sub_heavy"])"), std::string::npos)
        << exported;
    const std::string delta = browser.read_type("delta").value_or("");
    EXPECT_NE(delta.find(R"({"kind":"node_raised","tau":"render.take"})"), std::string::npos)
        << delta;
    EXPECT_NE(delta.find(R"("chunk":"model")"), std::string::npos) << delta;

    const HttpReply exports = http_request("GET", first.port, "/api/exports", std::string(kToken));
    EXPECT_EQ(exports.status, 200);
    EXPECT_NE(exports.body.find(R"("stem":"take")"), std::string::npos) << exports.body;
    const HttpReply graph = http_request("GET", first.port, "/api/graph", std::string(kToken));
    EXPECT_EQ(graph.status, 200);
    EXPECT_NE(graph.body.find("render.take.distinctions"), std::string::npos) << graph.body;
    graph_before = graph.body;

    // The record as the next start reads it: runtime.json with its journal.
    ASSERT_TRUE(wait_until([&] {
      const auto restored = graph::load_runtime_snapshot(folder / "ws");
      if (!restored) return false;
      record_before = write_json_pretty(*restored);
      return record_before.find("render.take.distinctions") != std::string::npos;
    }));
  }

  ServeRun second = serve(folder, ollama, "second");
  EXPECT_NE(second.process->out().find("  restored    record "), std::string::npos)
      << second.process->out();
  const HttpReply graph = http_request("GET", second.port, "/api/graph", std::string(kToken));
  EXPECT_EQ(graph.body, graph_before);
  // The start wrote it all into runtime.json, which holds it alone.
  EXPECT_EQ(sorvani::testing::read_text(graph::runtime_record_file(folder / "ws")), record_before);
  // The history of exports is kept in memory only.
  EXPECT_EQ(http_request("GET", second.port, "/api/exports", std::string(kToken)).body, "[]");
}

}  // namespace
}  // namespace sorvani::app::testing
