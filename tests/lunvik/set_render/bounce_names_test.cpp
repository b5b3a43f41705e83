// The names a bounce's WAV is written and served under.
#include <gtest/gtest.h>

#include <string>

#include "lunvik/set_render/bounce.h"
#include "support/text_cases.h"

namespace sorvani::set_render {
namespace {

// One name a line in "--- names"; each is told served or refused.
SORVANI_TEXT_CASES(BounceNameCases, "tests/lunvik/set_render/cases/names",
                   [](const sorvani::testing::TextCase& c) {
  std::string out;
  for (const std::string& name : c.lines("names")) {
    out += "'" + name + "' " + (is_bounce_file_name(name) ? "served" : "refused") + "\n";
  }
  return sorvani::testing::Outputs{{"verdicts", out}};
});

TEST(BounceNames, EveryStemTheNumberingMakesIsServed) {
  for (const std::uint64_t number : {1ull, 42ull, 9999ull, 10000ull, 123456789ull}) {
    EXPECT_TRUE(is_bounce_file_name(bounce_stem(number) + ".wav")) << number;
  }
}

}  // namespace
}  // namespace sorvani::set_render
