// A track analysis's "bars" and "markers" lists, read from text (the
// analysis in set.json), from a buffered value (an analysis travelling in
// a live act) and, for markers, from the track edit body.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "base/json/body.h"
#include "base/json/value.h"
#include "support/record_reads.h"
#include "records/analysis_json.h"

namespace sorvani {

// The track edit body's markers as the body reader sees them.
struct MarkerEdit {
  std::optional<std::vector<Marker>> markers;
};

}  // namespace sorvani

template <>
struct sorvani::json::Record<sorvani::MarkerEdit> {
  static constexpr std::string_view name = "MarkerEdit";
  static constexpr auto fields =
      std::tuple{field("markers", &sorvani::MarkerEdit::markers, defaulted)};
};

namespace sorvani {
namespace {

using testing::expect_read;
using testing::outcome;

std::string analysis(const std::string& markers, const std::string& bars) {
  return R"({"version":1,"seconds":8,"tempo":120,"first_beat":0,"grid_strength":1,)"
         R"("key":{"name":"A minor","camelot":"8A","confidence":1},"markers":)" +
         markers + R"(,"bars":)" + bars + "}";
}
std::string with_bars(const std::string& bars) { return analysis("[]", bars); }
std::string with_markers(const std::string& markers) { return analysis(markers, "[]"); }

json::ReadResult<Analysis> analysis_from_text(std::string_view text) {
  return read_json_text<Analysis>(text);
}

// The analysis as a live act carries it: parsed first, read from the copy.
json::ReadResult<Analysis> from_buffered(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value.ok()) return std::move(value).error();
  return read_json_value<Analysis>(value.value());
}

TEST(BarLevels, ReadInEitherFormAndInAnyOrder) {
  for (auto read : {analysis_from_text, from_buffered}) {
    auto result = read(with_bars(R"([[-12.5,0.3],{"low":0.2,"rms_db":-9,"peak":1},[1e300,-1e300]])"));
    ASSERT_TRUE(result.ok()) << outcome(result);
    const auto& bars = result.value().bars;
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0].rms_db, -12.5f);
    EXPECT_EQ(bars[0].low, 0.3f);
    EXPECT_EQ(bars[1].rms_db, -9.0f);
    EXPECT_EQ(bars[1].low, 0.2f);
    // beyond the 32-bit range a level becomes infinite without an error
    EXPECT_TRUE(std::isinf(bars[2].rms_db) && bars[2].rms_db > 0);
    EXPECT_TRUE(std::isinf(bars[2].low) && bars[2].low < 0);

    auto empty = read(with_bars("[]"));
    ASSERT_TRUE(empty.ok()) << outcome(empty);
    EXPECT_TRUE(empty.value().bars.empty());
  }
}

// In the analysis's own array form the lists stand at their places and are
// read by the same rules.
TEST(BarLevels, AnalysisArrayFormReadsBothLists) {
  const std::string head = R"([1,8,120,0,1,["A minor","8A",1],)";
  for (auto read : {analysis_from_text, from_buffered}) {
    auto result = read(head + R"([["m","drop","g",1,2]],[{"rms_db":-3,"low":0.5}]])");
    ASSERT_TRUE(result.ok()) << outcome(result);
    ASSERT_EQ(result.value().markers.size(), 1u);
    ASSERT_EQ(result.value().bars.size(), 1u);
    EXPECT_EQ(result.value().bars[0].low, 0.5f);
    EXPECT_FALSE(result.value().edited);
  }
  EXPECT_EQ(outcome(analysis_from_text(head + "[],null]")),
            "invalid type: null, expected a sequence at line 1 column " +
                std::to_string(head.size() + 7));
  EXPECT_EQ(outcome(from_buffered(head + "[],[[1,2,3]]]")),
            "invalid length 3, expected 2 elements in sequence");
}

TEST(MarkerLists, ReadEitherFormUnchecked) {
  for (auto read : {analysis_from_text, from_buffered}) {
    // repeated ids, an end before the start, the u32 bounds and an extra key
    auto result = read(with_markers(
        R"([["m1","drop","energy",9,17],)"
        R"({"colour":"red","end_bar":0,"start_bar":4294967295,"group":"","kind":"","id":"m1"}])"));
    ASSERT_TRUE(result.ok()) << outcome(result);
    const auto& markers = result.value().markers;
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].group, "energy");
    EXPECT_EQ(markers[0].start_bar, 9u);
    EXPECT_EQ(markers[0].end_bar, 17u);
    EXPECT_EQ(markers[1].id, "m1");
    EXPECT_EQ(markers[1].start_bar, 4294967295u);
    EXPECT_EQ(markers[1].end_bar, 0u);
  }
}

// Refusals of the analysis read from text and from a buffered value, and
// of the track edit body's markers: the cases under cases/analysis-text,
// cases/analysis-value and cases/marker-edit-body.
SORVANI_TEXT_CASES(AnalysisTextRefusals, "tests/records/reading/cases/analysis-text",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, analysis_from_text); });

SORVANI_TEXT_CASES(AnalysisValueRefusals, "tests/records/reading/cases/analysis-value",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, from_buffered); });

json::ReadResult<MarkerEdit> edit_body(std::string_view bytes) {
  return json::read_json_body<MarkerEdit>(bytes);
}

TEST(MarkerLists, BodyTakesNullAsNoListAndNamesThePath) {
  for (const char* body : {R"({"markers":null})", "{}"}) {
    auto none = edit_body(body);
    ASSERT_TRUE(none.ok()) << outcome(none);
    EXPECT_FALSE(none.value().markers.has_value()) << body;
  }
  auto empty = edit_body(R"({"markers":[]})");
  ASSERT_TRUE(empty.ok()) << outcome(empty);
  ASSERT_TRUE(empty.value().markers.has_value());
  EXPECT_TRUE(empty.value().markers->empty());
}

SORVANI_TEXT_CASES(MarkerEditBodyRefusals, "tests/records/reading/cases/marker-edit-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, edit_body); });

}  // namespace
}  // namespace sorvani
