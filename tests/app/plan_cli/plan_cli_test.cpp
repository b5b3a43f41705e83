// `sorvani plan`: its console lines as case files, and the built program
// run over a project with real stems as a producer runs it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/plan.h"
#include "base/json/value.h"
#include "base/process/process.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "records/session.h"
#include "studio/seed/seed.h"
#include "support/files.h"
#include "support/patterns.h"
#include "support/programs.h"
#include "support/source_paths.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::app {
namespace {

namespace stdfs = std::filesystem;

// file: the plan path as typed. diagnostics: a JSON array of findings
// ("severity", "line", "rule", "message", "remedy"). console: their lines.
sorvani::testing::Outputs plan_findings_case(const sorvani::testing::TextCase& c) {
  std::string file = c.text("file");
  if (file.ends_with('\n')) file.pop_back();
  auto findings = json::parse_value(c.text("diagnostics"));
  EXPECT_TRUE(findings.ok());
  if (!findings.ok()) return {};
  std::string console;
  for (const json::Value& f : findings.value().as_array()) {
    Diagnostic d;
    d.severity = f.find("severity")->as_string() == "warning" ? Severity::warning : Severity::error;
    d.line = f.find("line")->as_unsigned();
    d.rule = f.find("rule")->as_string();
    d.message = f.find("message")->as_string();
    d.remedy = f.find("remedy")->as_string();
    console += plan_finding_line(file, d) + "\n";
  }
  return {{"console", console}};
}

SORVANI_TEXT_CASES(PlanConsoleFindings, "tests/app/plan_cli/cases/console/findings", plan_findings_case);

// passes: one pass a line, "<wav> <audio s> <elapsed s> <integrated>
// <true peak> <centroid>" (numbers as strtod reads them: nan, inf, -inf).
// console: the rendered-pass lines.
sorvani::testing::Outputs plan_passes_case(const sorvani::testing::TextCase& c) {
  std::string console;
  for (const std::string& line : c.lines("passes")) {
    if (line.empty()) continue;
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= line.size()) {
      const std::size_t space = line.find(' ', at);
      words.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
    EXPECT_EQ(words.size(), 6u) << line;
    if (words.size() != 6) continue;
    RenderedPassFigures figures;
    figures.audio_seconds = std::strtod(words[1].c_str(), nullptr);
    figures.elapsed_seconds = std::strtod(words[2].c_str(), nullptr);
    figures.integrated = std::strtod(words[3].c_str(), nullptr);
    figures.true_peak = std::strtod(words[4].c_str(), nullptr);
    figures.centroid = std::strtod(words[5].c_str(), nullptr);
    console += rendered_pass_line(words[0], figures) + "\n";
  }
  return {{"console", console}};
}

SORVANI_TEXT_CASES(PlanConsolePasses, "tests/app/plan_cli/cases/console/passes", plan_passes_case);

stdfs::path plan_cli_program() { return stdfs::path(SORVANI_BINARY_DIR) / "sorvani"; }

// The program run from `folder`, with a home of its own (no studio there).
process::RunResult run_plan_program(const std::vector<std::string>& args, const stdfs::path& folder,
                                    const stdfs::path& home) {
  std::vector<std::string> argv = {plan_cli_program().string(), "plan"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::RunOptions options;
  options.working_folder = folder;
  options.environment = {{"SORVANI_HOME", home.string()}, {"HOME", home.string()}};
  options.time_limit = std::chrono::seconds(120);
  Result<process::RunResult> ran = process::run(argv, options);
  EXPECT_TRUE(ran);
  return ran ? std::move(ran).value() : process::RunResult{};
}

class PlanProgram : public ::testing::Test {
 public:
  PlanProgram() {
    project_ = folder_ / "song";
    stdfs::create_directories(project_ / "stems");
    Session s;
    s.name = "song";
    s.sample_rate = 48000;
    s.tempo = 120.0;
    s.tail_seconds = 0.0;
    const stdfs::path stem = project_ / "stems" / "keys.wav";
    EXPECT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                                       stem.string(), "synth", "10", "sine", "330", "vol", "0.2"}));
    Track track;
    track.id = "keys";
    track.name = "Keys";
    track.file = stem.string();
    track.frames = 10 * 48000;
    track.channels = 2;
    s.tracks.push_back(track);
    session_ = s;
    EXPECT_FALSE(project::session_file_store().save(project::session_file(project_), s));
  }

  std::set<std::string> names_in(const stdfs::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  sorvani::testing::TempFolder folder_;
  stdfs::path home_ = folder_ / "home";
  stdfs::path project_;
  Session session_;
};

// The files below `folder`, relative and sorted, one a line; hidden ones
// included (a temporary file left behind would show).
std::string plan_cli_files_below(const stdfs::path& folder) {
  if (!stdfs::exists(folder)) return "none\n";
  std::set<std::string> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(stdfs::relative(entry.path(), folder).string());
  }
  std::string text;
  for (const std::string& file : files) text += file + "\n";
  return text;
}

// The program over the song from the folder above it. plan: the text of
// song/plans/test.plan; seed: present to seed song/plans/example.plan as
// the studio does; keys gain_db: the track's stored strip gain. args: one argument a line. Outputs: its standard
// output (elapsed times shown as <s>), the end of its standard error, its
// exit status, and the files under song/bounces afterwards.
sorvani::testing::Outputs plan_program_case(const sorvani::testing::TextCase& c) {
  struct Song : PlanProgram {
    void TestBody() override {}
  } song;
  if (c.find("seed")) seed::seed_example_plan(song.project_, song.session_.tracks);
  if (const std::string* gain = c.find("keys gain_db")) {
    song.session_.tracks[0].strip.gain_db = std::stod(*gain);
    EXPECT_FALSE(project::session_file_store().save(project::session_file(song.project_), song.session_));
  }
  if (const std::string* plan = c.find("plan")) sorvani::testing::write_text(song.project_ / "plans" / "test.plan", *plan);
  const process::RunResult run = run_plan_program(c.lines("args"), song.folder_.path(), song.home_);
  const std::string console = testing::replace_matches(run.out, R"( s in [0-9]+\.[0-9]{2} s: )", " s in <s> s: ");
  std::string error = run.err;
  if (const std::size_t last = error.rfind("Error: "); last != std::string::npos) error = error.substr(last);
  return {{"console", console},
          {"stderr", error},
          {"exit", std::to_string(run.exit_code.value_or(-1)) + "\n"},
          {"written", plan_cli_files_below(song.project_ / "bounces")}};
}

SORVANI_TEXT_CASES(PlanProgramRuns, "tests/app/plan_cli/cases/program", plan_program_case);

TEST_F(PlanProgram, OutIsUsedAsGivenAndEachPassFileIsReplacedWhole) {
  const stdfs::path out = folder_ / "takes";
  sorvani::testing::write_text(project_ / "plans" / "three.plan", "plan Three\nrange 0 to 1\npass a\npass b\npass c\n");
  sorvani::testing::write_text(project_ / "plans" / "two.plan", "plan Two\nrange 2 to 2.5\npass a\npass b\n");
  ASSERT_EQ(run_plan_program({"song", "song/plans/three.plan", "--out", out.string()}, folder_.path(), home_).exit_code, 0);
  const std::vector<unsigned char> third = sorvani::testing::read_bytes(out / "pass-3.wav");
  ASSERT_EQ(run_plan_program({"song", "song/plans/two.plan", "--out", out.string()}, folder_.path(), home_).exit_code, 0);
  // The shorter plan replaced its two files and left the third; no
  // temporary file stays behind.
  EXPECT_EQ(names_in(out), (std::set<std::string>{"pass-1.wav", "pass-2.wav", "pass-3.wav"}));
  EXPECT_EQ(sorvani::testing::read_bytes(out / "pass-3.wav"), third);
  EXPECT_EQ(sorvani::testing::run_program_output({"soxi", "-s", (out / "pass-1.wav").string()}).out, "24000\n");
  EXPECT_FALSE(stdfs::exists(project_ / "bounces"));
}

}  // namespace
}  // namespace sorvani::app
