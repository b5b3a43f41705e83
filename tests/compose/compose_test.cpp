// Composing programs as data: cases/clean holds model texts and what is
// kept of them, cases/skeleton requests and the skeleton answered with its
// check, cases/prompt the prompt sent for a language and a request.
#include <gtest/gtest.h>

#include "compose/compose.h"
#include "lang/check/check.h"
#include "lang/report_text.h"
#include "support/text_cases.h"

namespace sorvani::compose {
namespace {

// The sections' own last line feed is not part of what they hold.
std::string without_last_line_feed(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

bool keltra_of(const testing::TextCase& c) { return without_last_line_feed(c.text("language")) == "keltra"; }

SORVANI_TEXT_CASES(ComposeCleanCases, "tests/compose/cases/clean", [](const testing::TextCase& c) {
  return testing::Outputs{{"cleaned", clean_model_text(c.text("model"))}};
});

SORVANI_TEXT_CASES(ComposeSkeletonCases, "tests/compose/cases/skeleton", [](const testing::TextCase& c) {
  const bool keltra = keltra_of(c);
  const std::string name = skeleton_name(without_last_line_feed(c.text("request")));
  const std::string program = skeleton_program(keltra, name);
  const CheckReport report = check::check_program(keltra ? "keltra" : "dornet", program, 0.001);
  return testing::Outputs{{"name", name + "\n"}, {"program", program}, {"report", lang::cases::report_text(report)}};
});

SORVANI_TEXT_CASES(ComposePromptCases, "tests/compose/cases/prompt", [](const testing::TextCase& c) {
  return testing::Outputs{
      {"prompt", build_compose_prompt(keltra_of(c), without_last_line_feed(c.text("request")))}};
});

}  // namespace
}  // namespace sorvani::compose
