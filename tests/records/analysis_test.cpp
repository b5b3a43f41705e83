// Track analyses: the compact line of the analyse command, the value form of
// the set routes, what reading fills in, and the refusals; band profiles.

#include <gtest/gtest.h>

#include "base/json/number_text.h"
#include "records/analysis_json.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::keys_of;
using testing::parsed;
using testing::refusal;
using Strings = std::vector<std::string>;

// Written exactly as the compact writer puts it, with its field order and 300.0 for a whole
// number, so the round trip can be compared as text.
const std::string kAnalysis =
    R"({"version":1,"seconds":300.0,"tempo":128.0,"first_beat":0.125,"grid_strength":0.83,)"
    R"("key":{"name":"A minor","camelot":"8A","confidence":0.042},)"
    R"("markers":[{"id":"intro","kind":"intro","group":"intro","start_bar":1,"end_bar":17}],)"
    R"("bars":[{"rms_db":-12.3,"low":0.1}],"edited":true})";

TEST(AnalysisForm, CompactLineReadsAndWritesBack) {
  auto read = read_json_text<Analysis>(kAnalysis);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_compact(read.value()), kAnalysis);
  EXPECT_EQ(write_json_pretty(read.value()), json::write_json_pretty(read.value()));
  // A value holds its keys in byte order, yet writing the record read from it must restore the
  // record's own field order.
  auto from_value = read_json_value<Analysis>(parsed(kAnalysis));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(write_json_compact(from_value.value()), kAnalysis);
}

TEST(AnalysisForm, ValueShowsKeysInByteOrder) {
  auto read = read_json_text<Analysis>(kAnalysis);
  ASSERT_TRUE(read.ok());
  // The value sorts its keys at every depth, so bars comes first here although version leads the
  // text form.
  json::Value value = to_json_value(read.value());
  EXPECT_EQ(keys_of(value), (Strings{"bars", "edited", "first_beat", "grid_strength", "key",
                                     "markers", "seconds", "tempo", "version"}));
  EXPECT_EQ(keys_of(*value.find("key")), (Strings{"camelot", "confidence", "name"}));
  EXPECT_EQ(keys_of(value.find("markers")->as_array()[0]),
            (Strings{"end_bar", "group", "id", "kind", "start_bar"}));
  EXPECT_EQ(json::write_value_compact(value.find("bars")->as_array()[0]), R"({"low":0.1,"rms_db":-12.3})");
}

// A bar level is a 32-bit float wherever the analysis goes: the value form
// (every reply, and what a guest stores from one) writes the digits of the
// text form (set.json, record.json, the analyse command), never the wider
// double's, and the digits read back as the same float.
TEST(AnalysisForm, BarLevelsAreWrittenInTheirOwnWidthInBothForms) {
  // The list includes the largest finite float, a negative zero and numbers with no exact binary
  // form: 0.1f widened to a double would print as 0.10000000149011612.
  const float levels[] = {-25.019299f, 0.1f, -150.0f, 1e-7f, 3.4028235e38f, -0.0f, 0.33333334f};
  for (const float level : levels) {
    Analysis analysis;
    analysis.bars.push_back(BarLevel{level, level});
    const std::string text = json::f32_text(level);
    const std::string from_value = json::write_value_compact(to_json_value(analysis));
    // The two forms order the fields differently, low first in the value and rms_db first in the
    // text, so each needs its own fragment. Both fields hold the same level, so one text serves
    // for both.
    EXPECT_NE(from_value.find(R"("bars":[{"low":)" + text + R"(,"rms_db":)" + text + "}]"), std::string::npos)
        << from_value;
    EXPECT_NE(write_json_compact(analysis).find(R"("bars":[{"rms_db":)" + text + R"(,"low":)" + text + "}]"),
              std::string::npos);
    auto back = read_json_value<Analysis>(to_json_value(analysis));
    ASSERT_TRUE(back.ok());
    // Exact equality is meant: the shortest digits must lead back to the same float, with no
    // tolerance.
    EXPECT_EQ(back.value().bars.front().rms_db, level) << text;
  }
}

TEST(AnalysisForm, ReadingFillsEditedAndTakesArrays) {
  // The first row is an object whose key is an array, with an unknown field that is dropped and
  // whole numbers that gain a decimal point. The second is arrays throughout, read by position,
  // with the largest 32-bit version number. Neither gives edited, which becomes false.
  const std::vector<testing::Rewrite> rows = {
      {R"({"version":1,"seconds":1,"tempo":128,"first_beat":0,"grid_strength":0,)"
       R"("key":["C major","8B",0],"markers":[],"bars":[],"colour":"red"})",
       R"({"version":1,"seconds":1.0,"tempo":128.0,"first_beat":0.0,"grid_strength":0.0,)"
       R"("key":{"name":"C major","camelot":"8B","confidence":0.0},"markers":[],"bars":[],)"
       R"("edited":false})"},
      {R"([4294967295,1,2,3,4,["E","1A",1],[["m","drop","",0,2]],[[-150,1]]])",
       R"({"version":4294967295,"seconds":1.0,"tempo":2.0,"first_beat":3.0,)"
       R"("grid_strength":4.0,"key":{"name":"E","camelot":"1A","confidence":1.0},)"
       R"("markers":[{"id":"m","kind":"drop","group":"","start_bar":0,"end_bar":2}],)"
       R"("bars":[{"rms_db":-150.0,"low":1.0}],"edited":false})"},
  };
  for (const auto& row : rows) {
    auto read = read_json_text<Analysis>(row.input);
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(write_json_compact(read.value()), row.written);
  }
}

// Refusals of the analysis text: the cases under cases/analysis-text.
SORVANI_TEXT_CASES(AnalysisTextRefusals, "tests/records/cases/analysis-text", [](const testing::TextCase& c) {
  // Goes through the text reader; the test below covers refusals from an already parsed value.
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<Analysis>(text); });
});

// A peer's analysis arrives buffered inside a live message; its readers
// count extra array values as a sequence does.
TEST(AnalysisForm, ValueReaderRefusesExtraArrayValues) {
  // The length counted is the inner marker's, 6 values where it has 5 fields. A value has no
  // position in a text, so these messages carry no line and column, unlike the marker refusals
  // further down.
  EXPECT_EQ(refusal(read_json_value<Analysis>(
                parsed(R"([1,2,3,4,5,["a","b",1],[["m","k","g",1,2,9]],[],false])"))),
            "invalid length 6, expected 5 elements in sequence");
  EXPECT_EQ(refusal(read_json_value<Analysis>(parsed("\"x\""))),
            "invalid type: string \"x\", expected struct Analysis");
  // Nine values are the full record and a tenth is refused. Eight are accepted because edited may
  // be left out at the end, but a null in its place is refused: absent and null are not the same.
  // An object without most fields names version, the first one missing.
  const std::vector<testing::Rewrite> rows = {
      {R"([1,2,3,4,5,["a","b",1],[],[],false,0])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"({"edited":false})", "missing field `version`"},
      {R"([1,2,3,4,5,null,[],[]])", "invalid type: null, expected struct Key"},
      {R"([1,2,3,4,5,["a","b",1],[],[],null])", "invalid type: null, expected a boolean"},
      {R"([1,2,3,4,5,["a","b",1],[],[[1,"x"]]])", "invalid type: string \"x\", expected f32"},
      {R"([1,2,3,4,5,["a","b",1],[],[]])", "accepted"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(read_json_value<Analysis>(parsed(row.input))), row.written) << row.input;
  }
}

TEST(MarkerList, ReadsTheTrackRouteBody) {
  // Object and array markers may be mixed in one list, and the unknown colour is ignored.
  auto markers = read_json_bytes<std::vector<Marker>>(
      R"([{"id":"a","kind":"intro","group":"","start_bar":1,"end_bar":5,"colour":1},)"
      R"(["b","drop","b",5,9]])");
  ASSERT_TRUE(markers.ok()) << markers.error().text();
  ASSERT_EQ(markers.value().size(), 2u);
  EXPECT_EQ(markers.value()[1].end_bar, 9u);
  // Column 11 is the closing brace, where it becomes known that kind will not come. A wrong outer
  // type is reported at column 0 instead.
  EXPECT_EQ(refusal(read_json_bytes<std::vector<Marker>>(R"([{"id":"a"}])")),
            "missing field `kind` at line 1 column 11");
  EXPECT_EQ(refusal(read_json_bytes<std::vector<Marker>>("{}")),
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(BandProfileForm, ValueAndCentres) {
  BandProfile profile;
  // Two bands are enough here, as the value form writes the list at whatever length it has.
  profile.bands = {0.0, -3.5};
  profile.rms_db = -14.0;
  // JSON has no infinity, so the value form writes null for it. The fields left unset come out as
  // 0.0.
  profile.peak_db = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write_value_compact(to_json_value(profile)),
            R"({"bands":[0.0,-3.5],"centroid_hz":0.0,"crest_db":0.0,"peak_db":null,)"
            R"("rms_db":-14.0,"seconds":0.0,"width":0.0})");
  json::Value centres = band_centres_value();
  // The count and both ends are pinned, and the second centre shows that the list rises and keeps
  // its fraction.
  ASSERT_EQ(centres.as_array().size(), 29u);
  EXPECT_EQ(json::write_value_compact(centres.as_array().front()), "25.0");
  EXPECT_EQ(json::write_value_compact(centres.as_array()[1]), "31.5");
  EXPECT_EQ(json::write_value_compact(centres.as_array().back()), "16000.0");
}

}  // namespace
}  // namespace sorvani
