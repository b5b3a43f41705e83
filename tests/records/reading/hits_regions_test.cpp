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
using testing::expect_refused;
using testing::outcome;

const std::string kHead =
    R"({"name":"n","original":"o.wav","seconds":1,"sample_rate":1,"channels":1,)";

std::string with_hits(const std::string& hits) { return kHead + R"("hits":)" + hits + "}"; }
std::string with_regions(const std::string& regions) {
  return kHead + R"("regions":)" + regions + "}";
}

json::ReadResult<Notes> from_file(std::string_view text) { return read_json_bytes<Notes>(text); }
json::ReadResult<NotesEdit> from_body(std::string_view text) {
  return json::read_json_body<NotesEdit>(text);
}

TEST(HitReading, ObjectAndArrayGiveTheSameHit) {
  auto read = from_file(with_hits(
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
  auto read = from_file(with_regions(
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

TEST(HitReading, RefusalsFromTheNotesFile) {
  expect_refused(
      {
          {with_hits("null"), "invalid type: null, expected a sequence", "null"},
          {with_hits("{}"), "invalid type: map, expected a sequence", R"("hits":)"},
          {with_hits(R"("kick")"), "invalid type: string \"kick\", expected a sequence",
           R"("kick")"},
          {with_hits(R"([{"t":"2","label":"kick"}])"), "invalid type: string \"2\", expected f64",
           R"("2")"},
          {with_hits("[{}]"), "missing field `t`", "{}"},
          {with_hits(R"([{"t":1,"t":1,"label":"k"}])"), "duplicate field `t`", R"(1,"t")"},
          {with_hits(R"([{"t":1,"label":"k","suggested":null}])"),
           "invalid type: null, expected a boolean", "null"},
          {with_hits(R"([[1.5,"k",false,1]])"), "trailing characters", "false,1"},
          {with_hits("[1.5]"), "invalid type: floating point `1.5`, expected struct Hit", "1.5"},
          {with_hits("[null]"), "invalid type: null, expected struct Hit", "null"},
      },
      from_file);
}

TEST(RegionReading, RefusalsFromTheNotesFile) {
  expect_refused(
      {
          {with_regions(R"([{"label":"l","end":1,"start":0}])"), "missing field `id`", "0}"},
          {with_regions(R"([{"id":"r","label":"l"}])"), "missing field `start`", R"("l"})"},
          {with_regions(R"([{"id":"r","start":0,"end":1,"label":"l","note":null}])"),
           "invalid type: null, expected a string", "null"},
          {with_regions(R"([{"id":"r","start":0,"end":1,"label":"l","alone":null}])"),
           "invalid type: null, expected a boolean", "null"},
          {with_regions(R"([["r",0,1,"l",false,"",0]])"), "trailing characters", R"("",0)"},
          {with_regions(R"([["r",0]])"), "invalid length 2, expected struct Region with 6 elements",
           "0]"},
          {with_regions(R"([{"id":"r","id":"r"}])"), "duplicate field `id`", R"("r","id")"},
          {with_regions(R"([true])"), "invalid type: boolean `true`, expected struct Region",
           "true"},
      },
      from_file);
}

TEST(HitsAndRegions, BodyErrorsNameThePath) {
  const std::string region = R"({"id":"r","start":0,"end":1,"label":"l"})";
  expect_read({R"({"regions":[],"hits":[]})", R"([[["r",0,1,"l"]],[[0,"k"]]])"}, from_body);
  expect_refused(
      {
          {R"({"regions":[)" + region + R"(,{"id":"q","start":0,"end":1}],"hits":[]})",
           "regions[1]: missing field `label`", "1}"},
          {R"({"regions":[],"hits":[[0,"k"],[1,"s"],{"t":true,"label":"h"}]})",
           "hits[2].t: invalid type: boolean `true`, expected f64", "true"},
          {R"({"regions":[],"hits":[{"t":1,"label":"k","t":2}]})",
           "hits[0]: duplicate field `t`", R"("k","t")"},
          {R"({"regions":[],"hits":[[1,"k",true,0]]})", "hits[0]: trailing characters",
           "true,0"},
          {R"({"regions":null,"hits":[]})", "regions: invalid type: null, expected a sequence",
           "null"},
          {R"([[],[["r",0,1]]])", "[1][0][0]: invalid type: string \"r\", expected f64",
           R"([["r")"},
      },
      from_body);
}

}  // namespace
}  // namespace sorvani
