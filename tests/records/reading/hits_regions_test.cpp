// An example's drum hits and marked regions, from its notes file and from
// the notes route's body (regions, then hits).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/body.h"
#include "support/record_reads.h"
#include "records/examples.h"

namespace sorvani {

// The notes route's body as the body reader sees it.
struct NotesEdit {
  std::vector<Region> regions;
  std::vector<Hit> hits;
};

}  // namespace sorvani

template <>
struct sorvani::json::Record<sorvani::NotesEdit> {
  static constexpr std::string_view name = "NotesEdit";
  static constexpr auto fields = std::tuple{field("regions", &sorvani::NotesEdit::regions),
                                            field("hits", &sorvani::NotesEdit::hits)};
};

namespace sorvani {
namespace {

using testing::expect_read;
using testing::outcome;

const std::string kNotesHead =
    R"({"name":"n","original":"o.wav","seconds":1,"sample_rate":1,"channels":1,)";

std::string with_hits(const std::string& hits) { return kNotesHead + R"("hits":)" + hits + "}"; }
std::string with_regions(const std::string& regions) {
  return kNotesHead + R"("regions":)" + regions + "}";
}

json::ReadResult<Notes> notes_from_file(std::string_view text) { return read_json_bytes<Notes>(text); }
json::ReadResult<NotesEdit> notes_edit_from_body(std::string_view text) {
  return json::read_json_body<NotesEdit>(text);
}

TEST(HitReading, ObjectAndArrayGiveTheSameHit) {
  auto read = notes_from_file(with_hits(
      R"([{"t":1.5,"label":"kick"},[1.5,"kick"],{"t":2,"label":"snare","suggested":true,)"
      R"("x":[{"a":1}]},[-3,"",false]])"));
  ASSERT_TRUE(read.ok()) << outcome(read);
  const auto& hits = read.value().hits;
  ASSERT_EQ(hits.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(hits[i].t, 1.5);
    EXPECT_EQ(hits[i].label, "kick");
    EXPECT_FALSE(hits[i].suggested);
  }
  EXPECT_EQ(hits[2].t, 2.0);
  EXPECT_TRUE(hits[2].suggested);
  EXPECT_EQ(hits[3].t, -3.0);  // times are not checked
}

TEST(RegionReading, DefaultsAreNeverDerived) {
  auto read = notes_from_file(with_regions(
      R"([{"id":"r","start":0,"end":4,"label":"drums alone"},["r",5,1,"bass"],)"
      R"(["q",0,1,"hats",true],["q",0,1,"pad",false,"soft"]])"));
  ASSERT_TRUE(read.ok()) << outcome(read);
  const auto& regions = read.value().regions;
  ASSERT_EQ(regions.size(), 4u);
  EXPECT_FALSE(regions[0].alone);
  EXPECT_EQ(regions[0].note, "");
  EXPECT_EQ(regions[0].end, 4.0);
  EXPECT_EQ(regions[1].start, 5.0);  // an end before the start stays
  EXPECT_EQ(regions[1].end, 1.0);
  EXPECT_TRUE(regions[2].alone);
  EXPECT_EQ(regions[3].note, "soft");
}

TEST(HitsAndRegions, BodyReadsBothForms) {
  expect_read({R"({"regions":[],"hits":[]})", R"([[["r",0,1,"l"]],[[0,"k"]]])"}, notes_edit_from_body);
}

// Refusals of the notes file and of the notes edit body, whose errors name
// the path: the cases under cases/notes-bytes and cases/notes-edit-body.
SORVANI_TEXT_CASES(NotesRefusals, "tests/records/reading/cases/notes-bytes",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, notes_from_file); });

SORVANI_TEXT_CASES(NotesEditBodyRefusals, "tests/records/reading/cases/notes-edit-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, notes_edit_from_body); });

}  // namespace
}  // namespace sorvani
