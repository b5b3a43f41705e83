// Rendering a construct through the test plug-ins: the exact samples of a
// plug-in whose output is a known function of its parameter, the blocks it
// is called with, sleep, and the render's messages (from case files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "clap_fixture.h"
#include "integrations/clap_host/render.h"
#include "lang/keltra/program.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::clap_host {
namespace {

using sorvani::testing::TempFolder;

// The ramp plug-in's stated function: left = level * ((t mod 100) + 1) /
// 128, right = -left, t counted from the first frame.
std::vector<float> ramp_samples(double level, std::uint64_t frames) {
  std::vector<float> out;
  for (std::uint64_t t = 0; t < frames; ++t) {
    const double value = level * static_cast<double>(t % 100 + 1) / 128.0;
    out.push_back(static_cast<float>(value));
    out.push_back(static_cast<float>(-value));
  }
  return out;
}

std::vector<keltra::KeltraStage> stages_of(const std::string& program, const std::string& construct = {}) {
  keltra::KeltraParse parsed = keltra::parse_keltra(program);
  if (const auto* diagnostic = std::get_if<Diagnostic>(&parsed)) {
    ADD_FAILURE() << diagnostic->message;
    return {};
  }
  for (const auto& c : std::get<keltra::KeltraProgram>(parsed).constructs)
    if (construct.empty() || c.name == construct) return c.stages;
  ADD_FAILURE() << "no construct " << construct;
  return {};
}

class ClapRender : public ::testing::Test {
 protected:
  ClapRender() : folders_(testing::make_plugin_folders(root_.path(), {"a: sorvani-full.clap"})) {}

  Result<std::vector<float>> render(const std::string& program, std::uint64_t frames,
                                    std::uint32_t rate = 48000) {
    return render_construct_with_clap(folders_, stages_of(program), frames, rate);
  }

  TempFolder root_;
  std::vector<std::filesystem::path> folders_;
};

TEST_F(ClapRender, TheGainReachesParameterZeroAndTheSamplesAreThePluginsFunction) {
  const struct {
    const char* stage;
    double level;
  } rows[] = {
      {"stage s clap \"sorvani.test.ramp\" gain -3", -3.0},
      {"stage s gain 0.25 clap \"sorvani.test.ramp\"", 0.25},
      {"stage s clap \"sorvani.test.ramp\"", 1.0},  // no gain: no event, the default level
  };
  for (const auto& row : rows) {
    Result<std::vector<float>> rendered = render("construct c {\n  " + std::string(row.stage) + "\n}\n", 10000);
    ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();
    EXPECT_EQ(rendered.value(), ramp_samples(row.level, 10000)) << row.stage;
  }
}

TEST_F(ClapRender, TenThousandFramesAreThreeBlocks) {
  Result<std::vector<float>> rendered = render("construct c { stage s clap \"sorvani.test.blocks\" }", 10000);
  ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();
  const std::vector<float>& s = rendered.value();
  ASSERT_EQ(s.size(), 20000u);
  // Each frame holds its block's length and number, over 8192.
  for (std::size_t frame = 0; frame < 10000; ++frame) {
    const float length = (frame < 8192 ? 4096.0f : 1808.0f) / 8192.0f;
    const float block = static_cast<float>(frame / 4096) / 8192.0f;
    ASSERT_EQ(s[2 * frame], length) << frame;
    ASSERT_EQ(s[2 * frame + 1], block) << frame;
  }
}

TEST_F(ClapRender, SleepKeepsTheFirstBlockAndPadsWithZeros) {
  Result<std::vector<float>> rendered = render("construct c { stage s clap \"sorvani.test.sleepy\" }", 10000);
  ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();  // a second call would be its error
  std::vector<float> expected = ramp_samples(1.0, 4096);
  expected.resize(20000, 0.0f);
  EXPECT_EQ(rendered.value(), expected);
}

TEST_F(ClapRender, OnlyTheLastStageIsHeardAndEveryStageStartsFromSilence) {
  // The ramp refuses input that is not silence, so the second stage proves
  // it was not fed the first stage's audio.
  Result<std::vector<float>> rendered = render(
      "construct c {\n  stage a clap \"sorvani.test.blocks\"\n  stage b clap \"sorvani.test.ramp\" gain 2\n}\n", 5000);
  ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();
  EXPECT_EQ(rendered.value(), ramp_samples(2.0, 5000));
}

TEST_F(ClapRender, NoFramesStillRunsEveryStageAndGivesNoSamples) {
  Result<std::vector<float>> rendered = render(
      "construct c { stage a clap \"sorvani.test.ramp\" stage b clap \"sorvani.test.failing\" }", 0);
  ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();  // the failing one is never called
  EXPECT_TRUE(rendered.value().empty());
  // A start that fails is still met with no frames to render.
  rendered = render("construct c { stage a clap \"sorvani.test.no-start\" }", 0);
  ASSERT_FALSE(rendered.ok());
}

TEST_F(ClapRender, CallsTheHostCannotServeAreReportedOnStandardErrorAndIgnored) {
  ::testing::internal::CaptureStderr();
  Result<std::vector<float>> rendered = render("construct c { stage s clap \"sorvani.test.host-errors\" }", 100);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rendered.ok()) << rendered.error().one_line();
  EXPECT_EQ(rendered.value(), std::vector<float>(200, 0.0f));
  EXPECT_EQ(said,
            "[CLAP_HOST_ERROR] Invalid param_id\n"
            "[CLAP_HOST_ERROR] Plugin called a host function with a null host\n");
}

TEST_F(ClapRender, RendersAtOnceOnSeveralThreadsShareTheLoadedBundle) {
  // One library, one entry initialised once, counted by every render that
  // holds it; each render's instance keeps its own state.
  std::vector<Result<std::vector<float>>> results(4, fail("not run"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([this, i, &results] {
      const std::string gain = std::to_string(static_cast<int>(i) + 1);
      results[i] = render_construct_with_clap(
          folders_, stages_of("construct c { stage s clap \"sorvani.test.ramp\" gain " + gain + " }"), 20000, 48000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error().one_line();
    EXPECT_EQ(results[i].value(), ramp_samples(static_cast<double>(i + 1), 20000)) << i;
  }
}

SORVANI_TEXT_CASES(ClapRenderCases, "tests/integrations/clap_host/cases/render",
                   [](const sorvani::testing::TextCase& c) {
  TempFolder root;
  const auto folders = testing::make_plugin_folders(root.path(), {"a: sorvani-full.clap"});
  const std::uint64_t frames = c.find("frames") ? std::stoull(c.lines("frames").at(0)) : 1000;
  const std::uint32_t rate = c.find("rate") ? static_cast<std::uint32_t>(std::stoul(c.lines("rate").at(0))) : 48000;
  Result<std::vector<float>> rendered = render_construct_with_clap(folders, stages_of(c.text("program")), frames, rate);
  const std::string result = rendered ? "rendered " + std::to_string(rendered.value().size()) + " samples\n"
                                      : "error: " + rendered.error().one_line() + "\n";
  return sorvani::testing::Outputs{{"result", testing::with_root_named(result, root.path())}};
});

// The bytes a plug-in reads, eight to a line.
std::string event_bytes(double gain) {
  const clap_event_param_value_t event = parameter_value_event(gain);
  unsigned char bytes[sizeof event];
  std::memcpy(bytes, &event, sizeof event);
  std::string out;
  char hex[4];
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
    out += (i % 8 == 7) ? "\n" : " ";
  }
  return out;
}

SORVANI_TEXT_CASES(ClapEventCases, "tests/integrations/clap_host/cases/event",
                   [](const sorvani::testing::TextCase& c) {
  return sorvani::testing::Outputs{{"bytes", event_bytes(std::stod(c.lines("gain").at(0)))}};
});

}  // namespace
}  // namespace sorvani::clap_host
