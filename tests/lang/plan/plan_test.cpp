// The plan language through its case files: reading and compiling against
// a session and a tag graph, the clock texts, the number reader, the
// session each pass hears and the lines that describe the passes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lang/lexer/forms.h"
#include "lang/plan/numbers.h"
#include "lang/plan/pass_lines.h"
#include "lang/plan/pass_session.h"
#include "lang/plan/plan.h"
#include "lang/plan/reading.h"
#include "plan_fixture.h"
#include "records/session.h"
#include "support/text_cases.h"

namespace sorvani::plan {
namespace {

// A case's "session" section replaces the default session entirely, while its "graph" section is
// added after whichever text was chosen, because entity lines belong to the same line format and
// go through the same reader. The two texts are joined with nothing between them, so the session
// text has to end in a newline or its last line would run into the first graph line.
cases::PlanFixture plan_case_fixture(const sorvani::testing::TextCase& c) {
  const std::string* session = c.find("session");
  std::string text = session ? *session : std::string(cases::default_plan_session());
  if (const std::string* graph = c.find("graph")) text += *graph;
  return cases::read_plan_fixture(text);
}

std::string plan_report_text(const CheckReport& report) {
  return std::string("accepted: ") + (report.accepted ? "yes" : "no") + "\n" +
         lexer::console_findings("plan", report);
}

// A fixture without entity lines compiles with a null graph. Otherwise the pointer refers into the
// fixture itself, so the fixture has to live through the call.
PlanCheck compile_case(const cases::PlanFixture& fixture, const std::string& input) {
  return compile_plan(input, fixture.session, fixture.graph ? &*fixture.graph : nullptr);
}

// A closing newline adds no empty last line, but blank lines further up are kept: "a\n\nb\n" gives
// "a", "" and "b". When the last line has no newline, find returns npos, the minimum brings it
// back to the text's size, and the loop ends after that line.
std::vector<std::string> plan_case_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

// Whatever was read is printed before the verdict, so a case also shows what the reader kept of a
// plan with findings. The reading carries diagnostics but no verdict, which is why a report is
// built around them and settled before it is printed.
std::string read_plan_text(const PlanReading& reading) {
  const auto range_text = [](const std::optional<TimeRange>& range) {
    return range ? lexer::number_text(range->start) + ".." + lexer::number_text(range->end) : std::string("none");
  };
  const ReadPlan& plan = reading.plan;
  std::string out = "name " + lexer::quoted_text(plan.name) + " preroll " + lexer::number_text(plan.preroll) +
                    " range " + range_text(plan.range) + "\n";
  for (const ReadPass& pass : plan.passes) {
    out += "pass " + lexer::quoted_text(pass.name) + " line " + std::to_string(pass.line) + " range " +
           range_text(pass.range) + " play " + std::to_string(pass.play) + (pass.keep ? " keep" : "") + "\n";
    for (const TargetLine& line : pass.targets) out += "  " + std::to_string(line.line) + ": " + line.text + "\n";
  }
  CheckReport report;
  report.diagnostics = reading.diagnostics;
  lexer::settle(report);
  return out + plan_report_text(report);
}

SORVANI_TEXT_CASES(PlanReadingCases, "tests/lang/plan/cases/reading", [](const sorvani::testing::TextCase& c) {
  // Reading takes a tempo and no session; without a "tempo" section it gets 120, the tempo of the
  // default session.
  const std::string* tempo = c.find("tempo");
  return sorvani::testing::Outputs{
      {"reading", read_plan_text(read_plan(c.text("input"), tempo ? std::stod(*tempo) : 120))}};
});

// "passes N": the input followed by the lines "pass p1" to "pass pN", for
// plans too long to keep.
SORVANI_TEXT_CASES(PlanCompileCases, "tests/lang/plan/cases/compile", [](const sorvani::testing::TextCase& c) {
  const cases::PlanFixture fixture = plan_case_fixture(c);
  std::string input = c.text("input");
  if (const std::string* passes = c.find("passes")) {
    for (unsigned long k = 1; k <= std::stoul(*passes); ++k) input += "pass p" + std::to_string(k) + "\n";
  }
  const PlanCheck check = compile_case(fixture, input);
  // Verdict and plan go together: a refused input must yield no plan, and an accepted one must
  // yield a plan.
  EXPECT_EQ(check.plan.has_value(), check.report.accepted);
  return sorvani::testing::Outputs{
      {"report", plan_report_text(check.report)},
      {"plan", check.plan ? cases::compiled_plan_text(*check.plan) : std::string("none\n")}};
});

// One time in seconds a line; both clock writers must agree.
SORVANI_TEXT_CASES(PlanClockCases, "tests/lang/plan/cases/clock", [](const sorvani::testing::TextCase& c) {
  std::string out;
  for (const std::string& line : plan_case_lines(c.text("seconds"))) {
    // Lines other than "nan" and "inf" go to std::stod, which throws on text it cannot start
    // reading as a number, a blank line included.
    const double seconds = line == "nan" ? std::nan("") : line == "inf" ? INFINITY : std::stod(line);
    EXPECT_EQ(format_clock(seconds), plan_time_text(seconds)) << line;
    out += line + " -> " + format_clock(seconds) + "\n";
  }
  return sorvani::testing::Outputs{{"clock", out}};
});

SORVANI_TEXT_CASES(PlanNumberCases, "tests/lang/plan/cases/numbers", [](const sorvani::testing::TextCase& c) {
  std::string out;
  // A blank line among the words tries the reader on an empty word; the brackets in the output
  // make it, and any stray spaces, visible.
  for (const std::string& word : plan_case_lines(c.text("words"))) {
    const auto value = read_number(word);
    out += "[" + word + "] -> " + (value ? lexer::number_text(*value) : std::string("none")) + "\n";
  }
  return sorvani::testing::Outputs{{"values", out}};
});

// Each pass's session against the base: only the strips it changed.
SORVANI_TEXT_CASES(PlanPassSessionCases, "tests/lang/plan/cases/pass_session",
                   [](const sorvani::testing::TextCase& c) {
  const cases::PlanFixture fixture = plan_case_fixture(c);
  // The base is written out before compiling and compared again at the end, so a change made to it
  // by either the compiler or the building of a pass fails the case.
  const std::string before = write_json_compact(fixture.session);
  const PlanCheck check = compile_case(fixture, c.text("input"));
  std::string out;
  // A refused plan has no passes to show, so its report takes their place and the case file tells
  // why.
  if (!check.plan) out = plan_report_text(check.report);
  else {
    for (const PlanPass& pass : check.plan->passes) {
      // Every pass is built from the fixture's session and compared with it, so the strips listed
      // for a later pass hold nothing from earlier ones.
      out += "pass " + pass.name + ":\n" +
             cases::changed_strips_text(fixture.session, plan_pass_session(fixture.session, pass.changes));
    }
  }
  EXPECT_EQ(write_json_compact(fixture.session), before) << "the base session changed";
  return sorvani::testing::Outputs{{"strips", out}};
});

SORVANI_TEXT_CASES(PlanPassLineCases, "tests/lang/plan/cases/pass_lines", [](const sorvani::testing::TextCase& c) {
  const cases::PlanFixture fixture = plan_case_fixture(c);
  const PlanCheck check = compile_case(fixture, c.text("input"));
  std::string out;
  // As with the pass sessions, a refused plan shows its report instead of its lines.
  if (!check.plan) out = plan_report_text(check.report);
  else
    for (const std::string& line : describe_plan_passes(check.plan->passes, fixture.session)) out += line + "\n";
  return sorvani::testing::Outputs{{"lines", out}};
});

// Times far outside a song must not wrap around when they become frames.
TEST(PlanFrames, SaturateInsteadOfWrapping) {
  // Frames are seconds times rate, cut down to a whole number: 2.5 s at 44100 is 110250, and the
  // last row, 0.99999 of a frame, stays at 0 where rounding would give 1. Negative times and NaN
  // become 0, and times too large for 64 bits, infinity included, become the largest value.
  const struct {
    double seconds;
    double rate;
    std::uint64_t frame;
  } rows[] = {
      {10, 48000, 480000},
      {2.5, 44100, 110250},
      {-1, 48000, 0},
      {std::nan(""), 48000, 0},
      {1e300, 48000, std::numeric_limits<std::uint64_t>::max()},
      {INFINITY, 48000, std::numeric_limits<std::uint64_t>::max()},
      {0.99999 / 48000, 48000, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(seconds_to_frame(row.seconds, row.rate), row.frame) << row.seconds;
}

// Changes that keep no window hold pass-wide; nothing leaks between passes
// because every pass starts from a fresh copy.
TEST(PlanPassSession, PassesStartFromTheSameMix) {
  const cases::PlanFixture fixture = cases::read_plan_fixture(cases::default_plan_session());
  const PlanCheck check = compile_plan("range 0 to 10\npass a\nkick: gain -3\npass b\nkick: mute\n",
                                       fixture.session, nullptr);
  // Stops the test here when the plan is refused, since the lines below dereference it.
  ASSERT_TRUE(check.plan);
  const Session a = plan_pass_session(fixture.session, check.plan->passes[0].changes);
  const Session b = plan_pass_session(fixture.session, check.plan->passes[1].changes);
  // Each pass is checked for its own change and for the absence of the other's. Were the second
  // built on top of the first, its gain would read -3 instead of 0. The kick is expected to be the
  // session's first track.
  EXPECT_EQ(a.tracks[0].strip.gain_db, -3);
  EXPECT_FALSE(a.tracks[0].strip.mute);
  EXPECT_EQ(b.tracks[0].strip.gain_db, 0);
  EXPECT_TRUE(b.tracks[0].strip.mute);
}

}  // namespace
}  // namespace sorvani::plan
