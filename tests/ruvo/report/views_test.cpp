// The console views' matching of typed keys and the summary's durations.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "report/views.h"
#include "support/text_cases.h"

namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// Each line under "keys" becomes an entity with nothing but its key, in the same order. A match is
// an index into that list, so it is turned back into the key for the expected text, while a
// failure gives its message.
Outputs match_case(const TextCase& c) {
  ruvo::report::Report report;
  for (const std::string& key : c.lines("keys")) {
    ruvo::report::EntityOut entity;
    entity.key = key;
    report.entities.push_back(entity);
  }
  // A case with no typed line is run with an empty key, as front() may not be called on an empty
  // list.
  const std::vector<std::string> typed = c.lines("typed");
  const auto matched = ruvo::report::match_entity_key(report, typed.empty() ? std::string() : typed.front());
  if (!matched) return {{"result", "Error: " + matched.error().message + "\n"}};
  return {{"result", report.entities[*matched].key + "\n"}};
}

SORVANI_TEXT_CASES(RuvoMatchKey, "tests/ruvo/report/cases/match", match_case);

// Rounding comes before the split into minutes: 59.5 becomes 60 and shows as 1m00s, not 0m60s.
// Minutes do not roll over into hours, so 4500 seconds read 75m00s. Negative and NaN input shows
// as 0s.
TEST(RuvoSummaryDuration, RoundsHalvesAwayAndShowsMinutes) {
  const std::pair<double, std::string> rows[] = {
      {0.0, "0s"},          {0.4, "0s"},      {42.0, "42s"},       {59.4, "59s"},
      {59.5, "1m00s"},      {125.0, "2m05s"}, {3600.0, "60m00s"},  {4500.0, "75m00s"},
      {-3.0, "0s"},         {std::nan(""), "0s"},
  };
  for (const auto& [seconds, text] : rows) EXPECT_EQ(ruvo::report::duration_text(seconds), text) << seconds;
}

// The shortest digits are kept without an exponent, so 1e-7 is written out in full and 1.0 loses
// its fraction.
TEST(RuvoSummaryTheta, ShortestPlainDigits) {
  const std::pair<double, std::string> rows[] = {{0.99, "0.99"}, {1.0, "1"}, {0.85, "0.85"}, {1e-7, "0.0000001"}};
  for (const auto& [value, text] : rows) EXPECT_EQ(ruvo::report::plain_decimal(value), text);
}

}  // namespace
