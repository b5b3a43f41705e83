// keltra programs as data: cases/parse holds program texts and the parsed
// program (or the one diagnostic that stopped the parser), cases/check the
// checker's reports, cases/reference the operator reference text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lang/keltra/program.h"
#include "lang/lexer/forms.h"
#include "lang/report_text.h"
#include "support/text_cases.h"

namespace sorvani::keltra {

using namespace sorvani::lexer;
namespace {

std::string optional_number(const std::optional<double>& value) {
  return value ? number_text(*value) : "none";
}

// The resolution follows the value after "#" only when there is one, so a case can tell a number
// written without a resolution from one that has it.
std::string with_resolution(double value, const std::optional<double>& resolution) {
  return number_text(value) + (resolution ? "#" + number_text(*resolution) : "");
}

// Prints one stage on one line. Parts the program did not give are left out rather than shown as
// defaults, and the call carries its own line number beside the stage's.
std::string stage_text(const KeltraStage& s) {
  std::string out = "  stage " + quoted_text(s.name) + " line " + std::to_string(s.line);
  if (s.call) {
    out += " := " + s.call->op + " line " + std::to_string(s.call->line) + " words [";
    for (std::size_t i = 0; i < s.call->words.size(); ++i)
      out += (i ? ", " : "") + s.call->words[i];
    out += "] params [";
    for (std::size_t i = 0; i < s.call->params.size(); ++i) {
      const ParamValue& p = s.call->params[i];
      out += (i ? ", " : "") + p.name + "=" + with_resolution(p.value, p.resolution) + "@" +
             std::to_string(p.line);
    }
    out += "]";
  }
  // These test whether a value is present, not what it is, so a gain or latency of 0 is still
  // printed.
  if (s.gain) out += " gain " + number_text(*s.gain);
  if (s.latency) out += " latency " + std::to_string(*s.latency);
  if (s.clap) out += " clap " + quoted_text(*s.clap);
  return out + "\n";
}

std::string construct_text(const KeltraConstruct& c) {
  std::string out = "construct " + quoted_text(c.name) + " line " + std::to_string(c.line);
  if (c.input)
    out += std::string(" from ") + (c.input->kind == InputKind::midi ? "midi" : "track") + "(" +
           c.input->id + ")";
  // Three outcomes: a named track, "into new" for an output without a track, and nothing at all
  // when the construct has no output.
  if (c.output) out += c.output->track ? " into track(" + *c.output->track + ")" : " into new";
  if (c.bars) out += " bars " + number_text(c.bars->first) + " to " + number_text(c.bars->last);
  out += "\n";
  for (const KeltraStage& s : c.stages) out += stage_text(s);
  // A target's resolution is printed each time, unlike that of a parameter or set point, where it
  // is optional.
  for (const KeltraTarget& t : c.targets)
    out += "  target " + t.metric + " " + t.relation + " " + number_text(t.magnitude) + "#" +
           number_text(t.resolution) + " line " + std::to_string(t.line) + "\n";
  for (const ViaRung& r : c.rungs) out += "  rung " + quoted_text(r.name) + " at " + number_text(r.at) + "\n";
  for (const SetPoint& p : c.set_points)
    out += "  set " + p.stage + "." + p.param + " " + with_resolution(p.value, p.resolution) +
           " at bar " + number_text(p.bar) + " line " + std::to_string(p.line) + "\n";
  return out;
}

// The parsed program, one fact a line; blocks sorted by name.
std::string program_text(const KeltraParse& parsed) {
  if (const auto* failure = std::get_if<Diagnostic>(&parsed)) return lang::cases::diagnostic_text(*failure);
  const KeltraProgram& program = std::get<KeltraProgram>(parsed);
  std::string out = "floor " + optional_number(program.floor) + "\nceiling " +
                    optional_number(program.ceiling) + "\n";
  std::vector<std::string> blocks;
  // Properties are sorted within a block and then the finished lines among themselves, so the
  // expected text does not depend on the order in which the containers hand them out.
  for (const auto& [name, properties] : program.declared_blocks) {
    std::vector<std::string> entries;
    for (const auto& [key, value] : properties) entries.push_back(key + "=" + number_text(value));
    std::sort(entries.begin(), entries.end());
    std::string line = "block " + quoted_text(name) + ":";
    for (const std::string& e : entries) line += " " + e;
    blocks.push_back(line + "\n");
  }
  std::sort(blocks.begin(), blocks.end());
  for (const std::string& b : blocks) out += b;
  // Constructs and pads are not sorted: they keep the order of the parsed program, so a change in
  // that order shows up in the cases.
  for (const KeltraConstruct& c : program.constructs) out += construct_text(c);
  for (const KeltraPad& pad : program.pads) {
    out += "pad " + quoted_text(pad.construct) + " line " + std::to_string(pad.line) + "\n";
    for (const PadAxis& a : pad.axes)
      out += "  " + a.axis + " -> " + a.stage + "." + a.param + " from " + number_text(a.from) +
             " to " + number_text(a.to) + (a.exp ? " exp" : "") + " line " + std::to_string(a.line) + "\n";
  }
  return out;
}

// The verdict, the findings as the console prints them, and the declarations.
double resolution_of(const testing::TextCase& c) {
  // The case's own resolution wins over kRenderResolution. Text that is not a number makes
  // std::stod throw, which fails the case.
  const std::string* written = c.find("resolution");
  return written ? std::stod(*written) : kRenderResolution;
}

SORVANI_TEXT_CASES(KeltraParseCases, "tests/lang/keltra/cases/parse", [](const testing::TextCase& c) {
  return testing::Outputs{{"program", program_text(parse_keltra(c.text("input")))}};
});

SORVANI_TEXT_CASES(KeltraCheckCases, "tests/lang/keltra/cases/check", [](const testing::TextCase& c) {
  const KeltraParse parsed = parse_keltra(c.text("input"));
  // Only a parsed program goes to the checker; a diagnostic from the parser becomes a report of
  // its own, so every case compares the same kind of text.
  const CheckReport report =
      std::holds_alternative<Diagnostic>(parsed)
          ? report_of_parse_failure(std::get<Diagnostic>(parsed))
          : check_keltra(std::get<KeltraProgram>(parsed), resolution_of(c));
  return testing::Outputs{{"report", lang::cases::report_text(report)}};
});

// The reference takes no input, so the case is not read here and serves only to hold the expected
// text.
SORVANI_TEXT_CASES(KeltraReferenceCases, "tests/lang/keltra/cases/reference", [](const testing::TextCase&) {
  return testing::Outputs{{"reference", keltra_operator_reference()}};
});

// Counts line ends, so the last line needs one too: 7 of grammar and 14 of operators make 21. A
// new operator means raising the 14, and the ending check also ties down which kind of line comes
// last.
TEST(KeltraReference, IsSevenLinesOfGrammarAndOneLinePerOperator) {
  const std::string text = keltra_operator_reference();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + 14);
  EXPECT_TRUE(text.ends_with("[checked, not yet rendered]\n"));
}

// Inputs large enough to overflow the stack of a parser that recursed per brace or per construct.
// The unclosed block still gives a program, and the construct count shows that none of the 20000
// was dropped; the track id that never closes must end in a diagnostic.
TEST(KeltraParser, HostileTextsEndWithoutCrashingOrRecursing) {
  const std::string deep_block = "species s {" + std::string(200000, '{');
  EXPECT_TRUE(std::holds_alternative<KeltraProgram>(parse_keltra(deep_block)));
  std::string many_constructs;
  for (int i = 0; i < 20000; ++i) many_constructs += "construct c" + std::to_string(i) + " { stage s := filter(low) }\n";
  const KeltraParse parsed = parse_keltra(many_constructs);
  ASSERT_TRUE(std::holds_alternative<KeltraProgram>(parsed));
  EXPECT_EQ(std::get<KeltraProgram>(parsed).constructs.size(), 20000u);
  const std::string unclosed_id = "construct c from track(" + std::string(100000, 'x');
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(parse_keltra(unclosed_id)));
  // The length 8 is needed: built from the pointer alone, the string would stop at the NUL and
  // hold only the 7 characters of "floor 1", a text without the bad byte.
  const std::string nul_inside = std::string("floor 1\0", 8);
  // The message shows the NUL as a backslash and a zero, two printable characters. Should the text
  // parse after all, std::get throws and the test fails.
  EXPECT_EQ(std::get<Diagnostic>(parse_keltra(nul_inside)).message, "unexpected character '\\0'");
}

}  // namespace
}  // namespace sorvani::keltra
