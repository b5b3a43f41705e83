// Scans and renders in the plug-in host program: the samples and the
// failures of a plug-in that behaves are the in-process host's, bit for
// bit; a plug-in that hangs or crashes ends its child alone, and the
// failure names the stage, the plug-in and the call it was in.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log/log.h"
#include "clap_fixture.h"
#include "integrations/clap_host/clap_host_state.h"
#include "base/process/process.h"
#include "integrations/clap_host/host_child.h"
#include "integrations/clap_host/host_wire.h"
#include "integrations/clap_host/plugins.h"
#include "integrations/clap_host/render.h"
#include "lang/keltra/program.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::clap_host {
namespace {

using sorvani::testing::TempFolder;

using testing::run_here;

ClapHostState apart_host(std::vector<std::filesystem::path> folders, std::chrono::seconds limit = kPluginTimeLimit) {
  return ClapHostState{std::move(folders), SORVANI_CLAP_HOST_PROGRAM, limit};
}

std::vector<keltra::KeltraStage> apart_stages(const std::string& source) {
  keltra::KeltraParse parsed = keltra::parse_keltra(source);
  EXPECT_TRUE(std::holds_alternative<keltra::KeltraProgram>(parsed)) << source;
  if (!std::holds_alternative<keltra::KeltraProgram>(parsed)) return {};
  return std::get<keltra::KeltraProgram>(parsed).constructs.at(0).stages;
}

Result<std::vector<float>> rendered_apart(const ClapHostState& host, const std::vector<keltra::KeltraStage>& stages,
                                          std::uint64_t frames, std::uint32_t rate) {
  std::vector<ClapPlugin> plugins = run_here(scan_plugins_apart(host)).plugins;
  std::optional<Result<std::vector<float>>> samples =
      run_here(render_apart(host, std::move(plugins), stages, frames, rate));
  if (!samples) return fail("abandoned");
  return std::move(*samples);
}

bool same_sample_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ClapApart, RendersTheInProcessHostsSamplesAndFailuresExactly) {
  TempFolder root;
  const ClapHostState host = apart_host(testing::make_plugin_folders(root.path(), {"a: sorvani-full.clap"}));
  const struct {
    const char* program;
    std::uint64_t frames;
    std::uint32_t rate;
  } rows[] = {
      {R"(construct c { stage s clap "sorvani.test.ramp" gain -3 })", 10000, 44100},
      {R"(construct c { stage s clap "sorvani.test.ramp" gain 0.25 })", 96000, 48000},
      {R"(construct c { stage s clap "sorvani.test.sleepy" })", 10000, 48000},
      {R"(construct c { stage s clap "sorvani.test.blocks" })", 4097, 96000},
      {"construct c {\n stage a clap \"sorvani.test.blocks\"\n stage b clap \"sorvani.test.ramp\" gain 2\n}", 8192, 22050},
      {R"(construct c { stage s clap "sorvani.test.ramp" })", 0, 48000},
      {R"(construct c { stage s clap "sorvani.test.ramp" })", 1, 8000},
      // Failures: the same text, the same kind.
      {R"(construct c { stage s clap "sorvani.test.failing" })", 100, 48000},
      {R"(construct c { stage s clap "sorvani.test.init-fails" })", 100, 48000},
      {R"(construct c { stage s clap "sorvani.test.no-start" })", 100, 48000},
      {R"(construct c { stage s clap "sorvani.test.absent" })", 100, 48000},
      {R"(construct c { stage s })", 100, 48000},
      {R"(construct c { })", 100, 48000},
      {R"(construct c { stage s clap "sorvani.test.ramp" })", 100, 0},
  };
  for (const auto& row : rows) {
    const std::vector<keltra::KeltraStage> stages = apart_stages(row.program);
    const Result<std::vector<float>> here = render_construct_with_clap(host.folders, stages, row.frames, row.rate);
    const Result<std::vector<float>> apart = rendered_apart(host, stages, row.frames, row.rate);
    ASSERT_EQ(here.ok(), apart.ok()) << row.program << ": " << (apart ? "" : apart.error().one_line());
    if (here) {
      EXPECT_EQ(apart.value().size(), row.frames * 2) << row.program;
      EXPECT_TRUE(same_sample_bits(here.value(), apart.value())) << row.program;
    } else {
      EXPECT_EQ(apart.error().one_line(), here.error().one_line()) << row.program;
      EXPECT_EQ(apart.error().kind, here.error().kind) << row.program;
    }
  }
}

// The log lines of `work`, without their time stamps.
std::string warnings_of(const std::function<void()>& work) {
  TempFolder logs;
  log::Output output;
  output.file = logs / "apart.log";
  EXPECT_TRUE(log::install(log::Filter{log::Level::Warn, {}}, output).ok());
  work();
  log::get("sorvani_daemon::integrations::clap_host")->flush();
  EXPECT_TRUE(log::install(log::Filter{}, log::Output{}).ok());
  std::istringstream lines(sorvani::testing::read_text(logs / "apart.log"));
  std::string out;
  for (std::string line; std::getline(lines, line);) out += line.substr(line.find(' ') + 1) + "\n";
  return out;
}

// A case gives the folders, the time limit (when a plug-in hangs), the
// program and the frames; out come what the render gave and the log.
SORVANI_TEXT_CASES(ClapApartCases, "tests/integrations/clap_host/cases/apart",
                   [](const sorvani::testing::TextCase& c) {
  TempFolder root;
  const std::chrono::seconds limit =
      c.find("time limit") ? std::chrono::seconds(std::stoi(c.text("time limit"))) : kPluginTimeLimit;
  const ClapHostState host = apart_host(testing::make_plugin_folders(root.path(), c.lines("folders")), limit);
  std::string result;
  std::string listed;
  const std::string log = warnings_of([&] {
    for (const ClapPlugin& plugin : run_here(scan_plugins_apart(host)).plugins) listed += plugin.id + "\n";
    if (!c.find("program")) return;
    Result<std::vector<float>> samples = rendered_apart(host, apart_stages(c.text("program")), 1000, 48000);
    result = samples ? std::to_string(samples.value().size()) + " samples\n" : samples.error().one_line() + "\n";
  });
  return sorvani::testing::Outputs{{"plugins", listed},
                                   {"result", result},
                                   {"log", testing::with_root_named(log, root.path())}};
});

// The one a render works for leaves: its child, hanging in a plug-in, is
// ended then, long before its limit. The plug-in's file names the child.
TEST(ClapApart, AChildEndsWhenItsClientLeaves) {
  TempFolder root;
  TempFolder hung;
  ::setenv("SORVANI_TEST_CLAP_HANG_DIR", hung.path().c_str(), 1);
  const ClapHostState host = apart_host(testing::make_plugin_folders(root.path(), {"a: sorvani-hostile.clap"}));
  std::vector<ClapPlugin> plugins = run_here(scan_plugins_apart(host)).plugins;
  bool asked = false;
  std::optional<pid_t> child;
  StillWanted wanted = [&] {
    // Wanted until the plug-in is seen hanging, and not a moment longer.
    asked = true;
    for (const auto& entry : std::filesystem::directory_iterator(hung.path()))
      child = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    return !child;
  };
  std::optional<Result<std::vector<float>>> samples = run_here(render_apart(
      host, plugins, apart_stages(R"(construct c { stage s clap "sorvani.test.hangs" })"), 1000, 48000, wanted));
  ::unsetenv("SORVANI_TEST_CLAP_HANG_DIR");
  EXPECT_TRUE(asked);
  EXPECT_FALSE(samples.has_value()) << "an abandoned render has no outcome";
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::kill(*child, 0), -1) << "the child was killed and reaped";
  EXPECT_EQ(errno, ESRCH);
}

// A scan's caller leaves once the entry of a bundle is seen hanging (its
// file names the child). The bundle is remembered, and the next scan passes
// it over at once, when the scan had been in it for the state's
// `held_when_left` by then; a caller that left sooner leaves it unjudged,
// and the next scan loads it again (to its limit). Out come what the left
// scan listed, what the next one listed, and the log.
std::string listed(const ClapScan& scan, const std::filesystem::path& root) {
  std::string out;
  for (const ClapPlugin& plugin : scan.plugins) out += plugin.id + "\n";
  for (const FailedBundle& failed : scan.failed)
    out += testing::with_root_named(failed.path.string(), root) + ": " + failed.what + "\n";
  return out;
}

SORVANI_TEXT_CASES(ClapScanLeft, "tests/integrations/clap_host/cases/left", [](const sorvani::testing::TextCase& c) {
  TempFolder root;
  TempFolder hung;
  ClapHostState host = apart_host(testing::make_plugin_folders(root.path(), c.lines("folders")),
                                  std::chrono::seconds(std::stoi(c.text("time limit"))));
  host.held_when_left = std::chrono::milliseconds(std::stoll(c.text("held when left")));
  std::string first, second;
  const std::string log = warnings_of([&] {
    ::setenv("SORVANI_TEST_CLAP_HANG_DIR", hung.path().c_str(), 1);
    StillWanted until_it_hangs = [&] { return std::filesystem::is_empty(hung.path()); };
    first = listed(run_here(scan_plugins_apart(host, until_it_hangs)), root.path());
    ::unsetenv("SORVANI_TEST_CLAP_HANG_DIR");
    second = listed(run_here(scan_plugins_apart(host)), root.path());
  });
  return sorvani::testing::Outputs{{"left scan", first},
                                   {"next scan", second},
                                   {"log", testing::with_root_named(log, root.path())}};
});

// Polls `done` every 10 ms for at most a minute.
template <class F>
bool within_a_minute(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The plug-in host program on its own, as the studio starts it, its
// plug-in hanging in process(): it ends itself, and nobody kills it, once
// its request's time limit (and its grace) has passed, or once its input
// ends, the sign that the studio has gone.
TEST(ClapHostProgram, EndsItselfAtItsOwnLimitOrWhenItsInputEnds) {
  struct Case {
    const char* name;
    std::chrono::seconds limit;
    bool input_ends;
  };
  const Case cases[] = {
      {"its own time limit passes, its input still open", std::chrono::seconds(1), false},
      {"its input ends, hours before its limit", std::chrono::seconds(3600), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder hung;
    ::setenv("SORVANI_TEST_CLAP_HANG_DIR", hung.path().c_str(), 1);
    Result<process::PipedChild> started = process::PipedChild::start({SORVANI_CLAP_HOST_PROGRAM, "render"});
    ::unsetenv("SORVANI_TEST_CLAP_HANG_DIR");
    ASSERT_TRUE(started);
    process::PipedChild& child = started.value();
    const ClapPlugin hangs{"sorvani.test.hangs", "Test Hangs", testing::built_bundle("sorvani-hostile.clap")};
    const RenderJob job{{hangs}, apart_stages(R"(construct c { stage s clap "sorvani.test.hangs" })"), 1000, 48000};
    process::InputPipe input = child.take_input();
    ASSERT_TRUE(input.write_all(write_render_request(job) + request_end(c.limit)));
    ASSERT_TRUE(within_a_minute([&] { return !std::filesystem::is_empty(hung.path()); }))
        << "the plug-in never hung";
    if (c.input_ends) input.close();
    std::optional<process::ExitStatus> ended;
    EXPECT_TRUE(within_a_minute([&] { return (ended = child.try_wait()).has_value(); }))
        << "the program outlived its limit and its studio";
    if (ended) EXPECT_EQ(ended->signal, SIGKILL) << "ended with what its plug-in started";
  }
}

TEST(ClapHostState, TheTimeLimitComesFromTheEnvironmentAtStartUp) {
  const struct {
    const char* value;  // null: unset
    long long seconds;
  } rows[] = {
      {nullptr, 300}, {"2", 2}, {"3600", 3600}, {"0", 300}, {"-1", 300}, {"2s", 300}, {"", 300}, {"1.5", 300},
  };
  for (const auto& row : rows) {
    if (row.value) ::setenv(kTimeLimitVariable, row.value, 1); else ::unsetenv(kTimeLimitVariable);
    const ClapHostState state = clap_host_state({"/a"});
    EXPECT_EQ(state.time_limit.count(), row.seconds) << (row.value ? row.value : "(unset)");
    EXPECT_EQ(state.folders, std::vector<std::filesystem::path>{"/a"});
    EXPECT_TRUE(state.host_program.empty()) << "beside the running program";
  }
  ::unsetenv(kTimeLimitVariable);
}

}  // namespace
}  // namespace sorvani::clap_host
