// dornet programs as data: cases/parse holds program texts and the parsed
// searches (or the diagnostic that stopped the parser), cases/check the
// checker's reports.
#include <gtest/gtest.h>

#include <string>

#include "lang/dornet/program.h"
#include "lang/lexer/forms.h"
#include "lang/report_text.h"
#include "support/text_cases.h"

namespace sorvani::dornet {

using namespace sorvani::lexer;
namespace {

// Writes a parse result as text that a case file can hold. A diagnostic takes the place of the
// whole program; otherwise the floor comes first, then the seeks in the order the parser kept
// them.
std::string program_text(const DornetParse& parsed) {
  if (const auto* d = std::get_if<Diagnostic>(&parsed)) return lang::cases::diagnostic_text(*d);
  const DornetProgram& program = std::get<DornetProgram>(parsed);
  std::string out = "floor " + (program.floor ? number_text(*program.floor) : "none") + "\n";
  for (const SeekClause& s : program.seeks) {
    out += "seek " + quoted_text(s.target) + " line " + std::to_string(s.line) + "\n  not [";
    for (std::size_t i = 0; i < s.excludes.size(); ++i) out += (i ? ", " : "") + quoted_text(s.excludes[i]);
    out += "]\n  toward " + quoted_text(s.toward) + "\n";
    for (const SeekRung& r : s.via) out += "  rung " + quoted_text(r.name) + " at " + number_text(r.at) + "\n";
    out += "  until " + quoted_text(s.until) + (s.otherwise_decline ? " otherwise decline" : "") +
           "\n  yield " + quoted_text(s.yields) + "\n";
  }
  return out;
}

SORVANI_TEXT_CASES(DornetParseCases, "tests/lang/dornet/cases/parse", [](const testing::TextCase& c) {
  return testing::Outputs{{"program", program_text(parse_dornet(c.text("input")))}};
});

SORVANI_TEXT_CASES(DornetCheckCases, "tests/lang/dornet/cases/check", [](const testing::TextCase& c) {
  const DornetParse parsed = parse_dornet(c.text("input"));
  // A case may set its own resolution; without that section 0.001 is used. Text that is not a
  // number makes std::stod throw, which fails the case.
  const std::string* written = c.find("resolution");
  const double resolution = written ? std::stod(*written) : 0.001;
  // A program that did not parse never reaches the checker: its diagnostic is turned into a
  // report, so both kinds of failure are compared in the same form.
  const CheckReport report = std::holds_alternative<Diagnostic>(parsed)
                                 ? report_of_parse_failure(std::get<Diagnostic>(parsed))
                                 : check_dornet(std::get<DornetProgram>(parsed), resolution);
  return testing::Outputs{{"report", lang::cases::report_text(report)}};
});

Value value_on(std::string channel) {
  Value value;
  value.channel = std::move(channel);
  return value;
}

// The map walks its nodes by name, not in the order they are added here. For "cut", a.node has
// nothing that fits and b.node emits "cut.cutoff", which lies below it, so b.node wins although
// c.node emits "cut" itself.
TEST(StageLookup, FindsTheFirstNodeEmittingTheChannelOrOneBelowIt) {
  std::map<std::string, Node> nodes;
  nodes["b.node"] = Node{"b.node", {}, {value_on("cutoff"), value_on("cut.cutoff")}};
  nodes["a.node"] = Node{"a.node", {}, {value_on("other")}};
  nodes["c.node"] = Node{"c.node", {}, {value_on("cut")}};
  nodes["d.empty"] = Node{"d.empty", {}, {}};
  EXPECT_EQ(find_stage_for_param(nodes, "cut"), "b.node");
  EXPECT_EQ(find_stage_for_param(nodes, "cut.cutoff"), "b.node");
  EXPECT_EQ(find_stage_for_param(nodes, "cutoff"), "b.node");
  // Below means after a dot: "cu" is a plain prefix of "cut" and finds nothing. Nor does it work
  // upwards, so "other.x" is not found through a node that emits "other".
  EXPECT_EQ(find_stage_for_param(nodes, "cu"), std::nullopt);
  EXPECT_EQ(find_stage_for_param(nodes, "other.x"), std::nullopt);
  EXPECT_EQ(find_stage_for_param({}, "cut"), std::nullopt);
}

// Sizes that would exhaust the stack of a parser recursing once per brace or word. The outcomes
// differ: 100000 open braces in a module still give a program, while a toward list that never
// closes gives a diagnostic.
TEST(DornetParser, HostileTextsEndWithoutCrashing) {
  const std::string unclosed_module = "module m " + std::string(100000, '{') + " floor 1";
  EXPECT_TRUE(std::holds_alternative<DornetProgram>(parse_dornet(unclosed_module)));
  std::string long_toward = "seek a not { b } toward {";
  for (int i = 0; i < 100000; ++i) long_toward += " w";
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(parse_dornet(long_toward)));
}

}  // namespace
}  // namespace sorvani::dornet
