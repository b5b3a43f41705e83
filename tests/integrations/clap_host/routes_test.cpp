// The kernel's plug-in routes over a real socket on 127.0.0.1: the plug-in
// list, and the construct render with what it records on its node. The
// case files hold requests, replies and the node's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "clap_fixture.h"
#include "daw/render/rendered_samples.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/render.h"
#include "kernel_fixture.h"
#include "support/files.h"
#include "support/http_client.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::clap_host {
namespace {

using sorvani::testing::TempFolder;

// A kernel served on a loopback port whose CLAP folders a case gives.
class PluginKernel {
 public:
  explicit PluginKernel(const std::vector<std::string>& folder_lines,
                        std::chrono::seconds time_limit = kPluginTimeLimit)
      : server_([&] {
          kernel::KernelOptions options = kernel::testing::test_options(root_.path());
          options.subsystems.add(std::make_shared<ClapHostState>(ClapHostState{
              testing::make_plugin_folders(plugins_.path(), folder_lines), SORVANI_CLAP_HOST_PROGRAM, time_limit}));
          return options;
        }()) {}

  sorvani::testing::HttpReply send(const std::string& request_text) {
    return sorvani::testing::http_exchange(
        server_.port(), sorvani::testing::request_from_text(request_text, kernel::testing::kToken));
  }

  // Every node's chunks and values, one line each; a note's text shown.
  std::string graph_listing() {
    std::string out;
    server_.runtime_graph().read_blocking([&out](const graph::RuntimeGraph& graph) {
      for (const auto& [name, node] : graph.nodes) {
        out += name + ": chunks";
        for (const std::string& chunk : node.chunks) out += " " + chunk;
        out += "\n";
        for (const Value& value : node.values) {
          out += "  " + value.channel + " " + (value.kind == ValueKind::anomaly ? "anomaly" : "reading") +
                 " " + value.origin;
          if (value.magnitude.kind() == json::Value::Kind::String) out += " " + json::write_value_compact(value.magnitude);
          out += "\n";
        }
      }
    });
    return out;
  }

  const std::filesystem::path& plugins() const { return plugins_.path(); }
  kernel::KernelState& state() { return server_.state(); }
  graph::RuntimeStore& runtime_graph() { return server_.runtime_graph(); }

 private:
  TempFolder root_;
  TempFolder plugins_;
  kernel::testing::KernelServer server_;
};

SORVANI_TEXT_CASES(ClapRouteCases, "tests/integrations/clap_host/cases/routes",
                   [](const sorvani::testing::TextCase& c) {
  // A case whose plug-in hangs gives a short time limit.
  PluginKernel kernel(c.find("folders") ? c.lines("folders") : std::vector<std::string>{},
                      c.find("time limit") ? std::chrono::seconds(std::stoi(c.text("time limit"))) : kPluginTimeLimit);
  const sorvani::testing::HttpReply reply = kernel.send(c.text("request"));
  return sorvani::testing::Outputs{
      {"status", std::to_string(reply.status) + "\n"},
      {"content-type", std::string(reply.headers.get("Content-Type").value_or("")) + "\n"},
      {"body", testing::with_root_named(reply.body, kernel.plugins()) + "\n"},
      {"graph", kernel.graph_listing()}};
});

// The ramp plug-in's stated samples: left = level * ((t mod 100) + 1) /
// 128, right = -left; `sounding` frames of it, then zeros up to `frames`.
std::vector<float> route_ramp(double level, std::uint64_t frames, std::uint64_t sounding) {
  std::vector<float> out;
  for (std::uint64_t t = 0; t < frames; ++t) {
    const double value = t < sounding ? level * static_cast<double>(t % 100 + 1) / 128.0 : 0.0;
    out.push_back(static_cast<float>(value));
    out.push_back(static_cast<float>(-value));
  }
  return out;
}

// The blocks plug-in's: each frame holds its block's length and number.
std::vector<float> route_blocks(std::uint64_t frames) {
  std::vector<float> out;
  for (std::uint64_t t = 0; t < frames; ++t) {
    const std::uint64_t block = t / 4096;
    out.push_back(static_cast<float>(std::min<std::uint64_t>(4096, frames - block * 4096)) / 8192.0f);
    out.push_back(static_cast<float>(block) / 8192.0f);
  }
  return out;
}

TEST(ClapRenderRoute, RecordsTheMeasurementsOfExactlyThePluginsSamples) {
  // The same samples measured directly give the same figures, every one:
  // ten thousand frames are blocks of 4096, 4096 and 1808, and a plug-in
  // that sleeps after its first block is padded with zeros.
  const struct {
    const char* stage;
    std::vector<float> samples;
  } rows[] = {
      {R"(stage s clap \"sorvani.test.ramp\" gain -3)", route_ramp(-3.0, 10000, 10000)},
      {R"(stage s clap \"sorvani.test.sleepy\")", route_ramp(1.0, 10000, 4096)},
      {R"(stage s clap \"sorvani.test.blocks\")", route_blocks(10000)},
  };
  for (const auto& row : rows) {
    PluginKernel kernel({"a: sorvani-full.clap"});
    const sorvani::testing::HttpReply reply = kernel.send(
        "POST /api/render\nAuthorization: Bearer {token}\nContent-Type: application/json\n\n"
        R"({"source":"construct tone { )" + std::string(row.stage) +
        R"( }","construct":"tone","frames":10000,"sample_rate":44100})");
    ASSERT_EQ(reply.status, 200) << row.stage;
    EXPECT_EQ(reply.body, R"({"rendered":true})") << row.stage;

    const render::RenderedMeasurement expected = render::analyse_rendered_samples(row.samples, 44100);
    ASSERT_FALSE(expected.measurements.empty());
    std::vector<Value> recorded;
    kernel.runtime_graph().read_blocking([&recorded](const graph::RuntimeGraph& graph) {
      recorded = graph.nodes.at("construct.tone").values;
    });
    ASSERT_EQ(recorded.size(), expected.measurements.size() + (expected.note ? 1 : 0)) << row.stage;
    for (std::size_t i = 0; i < expected.measurements.size(); ++i) {
      const Measurement& m = expected.measurements[i];
      EXPECT_EQ(recorded[i].channel, m.channel);
      EXPECT_EQ(json::write_value_compact(recorded[i].magnitude),
                json::write_value_compact(json::Value(m.value)))
          << row.stage << " " << m.channel;
      EXPECT_EQ(recorded[i].floor, m.floor);
      EXPECT_EQ(recorded[i].origin, "clap_render");
    }
    // Saved before the reply came (in the record as the next start reads
    // it: runtime.json with its journal).
    const auto restored =
        graph::load_runtime_snapshot(kernel.runtime_graph().record_file()->parent_path().parent_path());
    ASSERT_TRUE(restored.has_value());
    const std::string saved = write_json_pretty(*restored);
    EXPECT_NE(saved.find("\"construct.tone\""), std::string::npos);
  }
}

TEST(RenderedSamples, AreMeasuredThroughAScratchFileThatIsRemoved) {
  // The scratch file goes to TMPDIR: point it at a folder of this test's
  // own, so files other tests write into the shared temporary folder at the
  // same time are not counted.
  sorvani::testing::TempFolder scratch;
  const char* outer = std::getenv("TMPDIR");
  const std::string kept = outer ? outer : "";
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  const render::RenderedMeasurement measured = render::analyse_rendered_samples(route_ramp(1.0, 4800, 4800), 48000);
  if (outer) ::setenv("TMPDIR", kept.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_FALSE(measured.measurements.empty()) << measured.note.value_or("");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace sorvani::clap_host
