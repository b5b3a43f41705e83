// The observation of an exported render: recorded once per file and
// modification time, saved, kept in the history and published.

#include <fcntl.h>
#include <gtest/gtest.h>

#include "graph/runtime_record.h"
#include <sys/stat.h>

#include "kernel_fixture.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::kernel::testing {
namespace {

using sorvani::testing::TempFolder;

void observe(KernelServer& server, const std::filesystem::path& file) {
  auto state = server.shared_state();
  auto done = server.runtime().block_on(
      [file, state]() -> boost::asio::awaitable<void> { co_await handle_fl_export(file, state); });
  ASSERT_TRUE(done.ok()) << done.error().one_line();
}

std::vector<std::string> drain(EventReceiver& events) {
  std::vector<std::string> texts;
  for (;;) {
    auto received = events.try_recv();
    if (received.status != async::RecvStatus::value) break;
    texts.push_back(write_ws_message(*received.value));
  }
  return texts;
}

TEST(RenderObservation, ARenderIsRecordedOncePerVersion) {
  TempFolder root;
  const auto render = root / "mix.wav";
  ASSERT_TRUE(sorvani::testing::sox(
      {"-n", "-r", "48000", "-c", "2", "-b", "16", render.string(), "synth", "0.5", "sine", "440"}));
  KernelServer server(test_options(root.path()));
  EventReceiver events = server.state().events.subscribe();

  observe(server, render);
  observe(server, render);

  const auto published = drain(events);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[0].starts_with(R"({"type":"export","event":{"path":")" + render.string() +
                                       R"(","stem":"mix","bytes":)"))
      << published[0];
  EXPECT_NE(published[0].find(R"("audio":{"sample_rate":48000,"channels":2,"frames":24000,)"
                              R"("duration_seconds":0.5,)"),
            std::string::npos)
      << published[0];
  EXPECT_EQ(published[1], R"({"type":"delta","deltas":[{"kind":"node_raised","tau":"render.mix"},)"
                          R"({"kind":"chunk_attached","tau":"render.mix","chunk":"measurement"}]})");
  EXPECT_EQ(server.state().exports.lock_blocking()->history.size(), 1u);
  ASSERT_TRUE(server.state().runtime->flush().ok());
  auto saved = graph::load_runtime_snapshot(root.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->nodes.at("render.mix").chunks, (std::vector<std::string>{"measurement"}));
}

TEST(RenderObservation, AnUnreadableRenderIsRecordedWithANote) {
  TempFolder root;
  const auto render = root / "broken.wav";
  sorvani::testing::write_text(render, "not audio");
  KernelServer server(test_options(root.path()));
  observe(server, render);
  Node node;
  server.state().runtime->read_blocking(
      [&node](const graph::RuntimeGraph& graph) { node = graph.nodes.at("render.broken"); });
  ASSERT_EQ(node.values.size(), 1u);
  EXPECT_EQ(node.values[0].channel, "render.broken.note");
  EXPECT_EQ(node.values[0].kind, ValueKind::anomaly);
  EXPECT_EQ(node.values[0].origin, "studio");
  EXPECT_TRUE(node.values[0].magnitude.as_string().starts_with("measurement: "));
}

TEST(RenderObservation, HistoryKeepsTheNewestFiveHundred) {
  TempFolder root;
  KernelServer server(test_options(root.path()));
  {
    auto exports = server.state().exports.lock_blocking();
    exports->history.resize(kExportHistoryLimit);
    exports->history.front().stem = "oldest";
  }
  const auto render = root / "late.wav";
  sorvani::testing::write_text(render, "x");
  observe(server, render);
  auto exports = server.state().exports.lock_blocking();
  EXPECT_EQ(exports->history.size(), kExportHistoryLimit);
  EXPECT_NE(exports->history.front().stem, "oldest");
  EXPECT_EQ(exports->history.back().stem, "late");
}

TEST(RenderObservation, KeyIsThePathAndItsModificationTime) {
  TempFolder root;
  EXPECT_EQ(format_path_with_mtime(root / "missing.wav"), (root / "missing.wav").string() + "|0");
  const auto file = root / "a.wav";
  sorvani::testing::write_text(file, "x");
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(format_path_with_mtime(file), file.string() + "|1700000000123");
}

}  // namespace
}  // namespace sorvani::kernel::testing
