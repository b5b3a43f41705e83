// The set prompt's texts: the track lines the model reads, the mix lines
// taken from its answer, and what it is told when the checker refuses them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "lunvik/set_prompt/set_prompt.h"
#include "support/record_reads.h"
#include "support/text_cases.h"

namespace sorvani::set_prompt {
namespace {

TEST(SetPromptBars, WholeBarsFromTheFirstBeatAtLeastOne) {
  struct Row {
    double seconds, first_beat, tempo;
    std::uint32_t bars;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {60.5, 0.5, 120, 30},   // exactly 30 bars of 2 s
      {60.6, 0.5, 120, 31},   // a started bar counts
      {0.5, 0.5, 120, 1},     // no length: one bar
      {0.0, 10.0, 120, 1},    // a first beat after the end
      {60.0, 0.0, 0.0, 1},    // no tempo: the bar never ends
      {nan, 0.0, 120, 1},     // not a number
      {1e300, 0.0, 120, std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Row& row : rows) {
    Analysis analysis;
    analysis.seconds = row.seconds;
    analysis.first_beat = row.first_beat;
    analysis.tempo = row.tempo;
    EXPECT_EQ(track_bars(analysis), row.bars) << row.seconds << " " << row.first_beat << " " << row.tempo;
  }
}

TEST(SetPromptAnswer, LinesWithoutFencesOrSurroundingSpace) {
  struct Row {
    std::string content, lines;
  };
  const Row rows[] = {
      {"  at bar 33 { b: start at b.drop }\n\n", "at bar 33 { b: start at b.drop }"},
      {"```mix\ndeck b = \"b.wav\"\nat bar 33 { b: start at b.drop }\n```",
       "deck b = \"b.wav\"\nat bar 33 { b: start at b.drop }"},
      {"```\na: stop\n``````", "a: stop"},
      {"```a: stop```", ""},  // one line: the opening fence takes it all
      {"", ""},
      {"a: stop\n```", "a: stop\n```"},  // no opening fence: kept as written
  };
  for (const Row& row : rows) EXPECT_EQ(lines_of_answer(row.content), row.lines) << row.content;
}

TEST(SetPromptAnswer, TheCandidateAppendsTheLinesAfterTheTrimmedSource) {
  EXPECT_EQ(candidate_text("set \"x\"\n\n  \n", "a: stop"), "set \"x\"\na: stop\n");
  EXPECT_EQ(candidate_text("", "a: stop"), "\na: stop\n");
}

TEST(SetPromptText, PointingLineOnlyWhenGivenAndTheRequestTrimmed) {
  PromptParts parts{"\"x.wav\": ...\n", "set \"x\"\n", std::nullopt, "  a drop  \n"};
  std::string text = prompt_text(parts);
  EXPECT_NE(text.find("\n----\nset \"x\"\n\n----\nRequest: a drop\n\nAnswer with mix text only"),
            std::string::npos);
  parts.at = "bar 17";
  text = prompt_text(parts);
  EXPECT_NE(text.find("\n----\nThe person points at bar 17.\nRequest: a drop\n"), std::string::npos);
}

// "--- set": a set.json; "--- lines": the prompt's track lines.
SORVANI_TEXT_CASES(SetPromptTrackLines, "tests/lunvik/set_prompt/cases/track-lines",
                   [](const sorvani::testing::TextCase& c) {
                     auto set = read_json_text<SetFile>(c.text("set"));
                     EXPECT_TRUE(set.ok()) << sorvani::testing::outcome(set);
                     return sorvani::testing::Outputs{
                         {"lines", set.ok() ? track_lines(set.value()) : ""}};
                   });

// "--- source": the set's text; "--- findings": one diagnostic a line,
// "<line> <error|warning> <message> -- <remedy>"; "--- refusal": the text.
CheckReport set_prompt_report(const std::vector<std::string>& lines) {
  CheckReport report;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    Diagnostic d;
    std::string severity;
    words >> d.line >> severity;
    d.severity = severity == "warning" ? Severity::warning : Severity::error;
    std::string rest;
    std::getline(words, rest);
    const std::size_t dashes = rest.find(" -- ");
    d.message = rest.substr(1, dashes - 1);
    d.remedy = rest.substr(dashes + 4);
    report.accepted = report.accepted && d.severity != Severity::error;
    report.diagnostics.push_back(d);
  }
  return report;
}

SORVANI_TEXT_CASES(SetPromptRefusal, "tests/lunvik/set_prompt/cases/refusal",
                   [](const sorvani::testing::TextCase& c) {
                     const CheckReport report = set_prompt_report(c.lines("findings"));
                     return sorvani::testing::Outputs{
                         {"refusal", refusal_text(report, c.text("source")) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::set_prompt
