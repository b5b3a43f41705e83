/*
 * Pins the JSON forms of the tag graph and of deposit lines in both directions. Fixture texts are
 * read into records and written back to the same bytes, hand-written inputs show which shapes
 * reading accepts, and records filled in code show how non-finite floats come out. The record
 * writers keep a fixed key order and must give text that reads again, while to_json_value sorts
 * its keys and shows NaN as null, so the two forms are checked apart. Refusals are driven by case
 * folders through a shared runner.
 */
#include "records/tag_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture_text;
using testing::keys_of;
using testing::outcome;

// Hands back the record itself, so it suits texts that have to read. Tests that check ok() or
// report the error call read_json_text directly and keep the result.
Graph read_graph(std::string_view text) {
  return testing::read_value(read_json_text<Graph>(text));
}

TEST(TagGraphForm, FixturesReadAndWriteBackByteForByte) {
  for (const char* name : {"graph.json", "graph-without-tool.json"}) {
    std::string text = fixture_text(name);
    Graph graph = read_graph(text);
    // Both writers must reproduce the text exactly, so a fixture has to be compact already, with
    // its keys in written order; a reordered field or a changed number format shows up here.
    EXPECT_EQ(write_json_compact(graph), text) << name;
    EXPECT_EQ(write_json_reply(graph), text) << name;
  }
}

TEST(TagGraphForm, NoteIsWrittenOnlyWhenTheToolDidNotRun) {
  Graph ran = read_graph(fixture_text("graph.json"));
  EXPECT_FALSE(ran.note.has_value());
  // Searching with the quotes included looks for the key, not for the bare word inside some label.
  EXPECT_EQ(write_json_compact(ran).find("\"note\""), std::string::npos);

  Graph missing = read_graph(fixture_text("graph-without-tool.json"));
  ASSERT_TRUE(missing.note.has_value());
  EXPECT_EQ(*missing.note, "the understanding tool `ruvo` was not found");
  // A graph made without the tool still carries its lists, but empty, and reads like any other
  // graph.
  EXPECT_TRUE(missing.values.empty());
  EXPECT_TRUE(missing.concepts.empty());
  EXPECT_TRUE(missing.cells.empty());
}

TEST(TagGraphForm, FixtureHoldsWhatItSays) {
  Graph graph = read_graph(fixture_text("graph.json"));
  // Stops the test on a wrong size, because the lines below index up to entities[3].
  ASSERT_EQ(graph.entities.size(), 4u);
  const Entity& lead = graph.entities[0];
  EXPECT_EQ(lead.label, "Lead \"vox\" — é");
  EXPECT_FALSE(lead.track.has_value());
  EXPECT_FALSE(lead.bus.has_value());
  EXPECT_EQ(graph.entities[2].id, "clip:t1@8.2");
  EXPECT_EQ(graph.entities[2].track, std::optional<std::string>("t1"));
  // This is the largest unsigned 32-bit value, so an end bar must survive at the very top of that
  // range.
  EXPECT_EQ(graph.entities[3].end_bar, 4294967295u);
  // The largest 64-bit count has to be read as an integer: passing through a double would round
  // 18446744073709551615 up to 2^64.
  EXPECT_EQ(graph.values[1].carriers, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(graph.concepts[0].extension, (std::vector<std::string>{"track:t1", "clip:t1@8"}));
  EXPECT_EQ(graph.cells.size(), 2u);
  // An empty cell still counts as a cell, so reading must not drop it from the list.
  EXPECT_TRUE(graph.cells[1].empty());
  EXPECT_EQ(graph.stats.record, 12u);
  // 5/6 has no exact binary value, hence a comparison that allows a few units in the last place.
  EXPECT_DOUBLE_EQ(graph.stats.value, 5.0 / 6.0);
}

// An entity, read alone through its descriptor, gives back this text.
struct EntityRewrite {
  std::string input;
  std::string written;
};

TEST(TagGraphForm, EntityReadsItsDefaultsAndDropsWhatItDoesNotKnow) {
  // The form that several inputs below must come back to: an unset track or bus has no key at all,
  // while the empty values and deposits lists are written out.
  const std::string plain =
      R"({"id":"section:s1","kind":"section","label":"Intro","start_bar":0,"end_bar":8,)"
      R"("words":["intro"],"values":[],"deposits":[]})";
  // Rows cover, in turn: text already in written form; nulls for track and bus with the last lists
  // missing; shuffled keys beside an unknown nested "colour", which must be skipped whole; then
  // the array form. In an array the position names the field, so null holds the place of an absent
  // track or bus, and only trailing fields can be left off, as the fourth row does after words.
  // The last row gives all ten, and its track "t" is written while its null bus is not.
  const std::vector<EntityRewrite> rows = {
      {plain, plain},
      {R"({"id":"section:s1","kind":"section","label":"Intro","track":null,"bus":null,)"
       R"("start_bar":0,"end_bar":8,"words":["intro"]})",
       plain},
      {R"({"colour":{"r":[1,2,{"deep":null}]},"end_bar":8,"start_bar":0,"words":["intro"],)"
       R"("label":"Intro","kind":"section","id":"section:s1","values":[]})",
       plain},
      {R"(["section:s1","section","Intro",null,null,0,8,["intro"]])", plain},
      {R"(["clip:t@0","clip","c","t",null,0,1,[],["v"],["d"]])",
       R"({"id":"clip:t@0","kind":"clip","label":"c","track":"t","start_bar":0,"end_bar":1,)"
       R"("words":[],"values":["v"],"deposits":["d"]})"},
  };
  for (const auto& row : rows) {
    auto entity = json::read_json_text<Entity>(row.input);
    ASSERT_TRUE(entity.ok()) << row.input << ": " << outcome(entity);
    EXPECT_EQ(json::write_json_compact(entity.value()), row.written) << row.input;
  }
}

// Refusals of graph.json: the cases under cases/graph-text.
SORVANI_TEXT_CASES(GraphRefusals, "tests/records/second_half/cases/graph-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<Graph>(text); });
});

TEST(TagGraphForm, GraphArrayFormMayLeaveOffTheNote) {
  // Stats in array form needs its twelve values in field order, which is not the sorted order of
  // the value form: entities comes first and seconds eleventh, as the checks below confirm.
  const std::string stats = R"([1,0,0.5,0,0,0,0,0,0,"",0.25,0])";
  // Four empty lists and the stats make five elements; the note would be the sixth and last, which
  // is why it can be missing.
  auto graph = read_json_text<Graph>("[[],[],[],[]," + stats + "]");
  ASSERT_TRUE(graph.ok()) << outcome(graph);
  EXPECT_FALSE(graph.value().note.has_value());
  EXPECT_EQ(graph.value().stats.entities, 1u);
  EXPECT_EQ(graph.value().stats.seconds, 0.25);
}

TEST(TagGraphForm, StatsValueShowsSortedKeysAndNullForNonFinite) {
  Stats stats;
  stats.value = std::numeric_limits<double>::quiet_NaN();
  stats.seconds = 1.5;
  stats.generator = "lexical";
  json::Value value = to_json_value(stats);
  EXPECT_EQ(keys_of(value),
            (std::vector<std::string>{"cells", "certified", "entities", "facets", "generator",
                                      "indiscernible", "open", "pairs", "record", "seconds",
                                      "triples", "value"}));
  // NaN keeps its key and becomes null, so a reader of the value still finds all twelve keys.
  EXPECT_TRUE(value.find("value")->is_null());
  EXPECT_EQ(json::write_value_compact(*value.find("seconds")), "1.5");
}

// graph.json must read back: its floats are stored finite.
TEST(TagGraphForm, NonFiniteStatsAreStoredFiniteAndReadBack) {
  Graph graph;
  graph.stats.value = std::numeric_limits<double>::quiet_NaN();
  graph.stats.seconds = std::numeric_limits<double>::infinity();
  std::string text = write_json_compact(graph);
  // In the stored text NaN turns into 0.0 and infinity into the largest finite double, unlike the
  // null of the value form. The round trip therefore returns the replacements and not the original
  // floats.
  EXPECT_NE(text.find(R"("value":0.0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("seconds":1.7976931348623157e308)"), std::string::npos) << text;
  Graph back = read_graph(text);
  EXPECT_EQ(back.stats.value, 0.0);
  EXPECT_EQ(back.stats.seconds, std::numeric_limits<double>::max());
}

TEST(DepositForm, LinesReadAndWriteBack) {
  std::istringstream lines(fixture_text("deposits.jsonl"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    auto deposit = read_json_text<Deposit>(line);
    ASSERT_TRUE(deposit.ok()) << line << ": " << outcome(deposit);
    // Records are numbered from 1 in line order, so the running count doubles as the expected
    // number.
    EXPECT_EQ(deposit.value().record, static_cast<std::uint64_t>(count));
    EXPECT_EQ(write_json_compact(deposit.value()), line);
    // The same line with the file's line endings around it.
    for (const char* ending : {"\n", "\r\n"}) {
      // getline has removed the newline, so each ending is put back by hand; the reader must take
      // it as trailing whitespace, and it must not reach the written text.
      auto again = read_json_text<Deposit>(line + ending);
      ASSERT_TRUE(again.ok()) << outcome(again);
      EXPECT_EQ(write_json_compact(again.value()), line);
    }
  }
  // Without this count an empty fixture would skip the loop and pass.
  EXPECT_EQ(count, 3);
}

// Refusals of one deposit line: the cases under cases/deposit-text.
SORVANI_TEXT_CASES(DepositRefusals, "tests/records/second_half/cases/deposit-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<Deposit>(text); });
});

}  // namespace
}  // namespace sorvani
