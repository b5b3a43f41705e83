#include "records/tag_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::expect_refused;
using testing::fixture_text;
using testing::keys_of;
using testing::outcome;

Graph read_graph(std::string_view text) {
  return testing::read_value(read_json_text<Graph>(text));
}

TEST(TagGraphForm, FixturesReadAndWriteBackByteForByte) {
  for (const char* name : {"graph.json", "graph-without-tool.json"}) {
    std::string text = fixture_text(name);
    Graph graph = read_graph(text);
    EXPECT_EQ(write_json_compact(graph), text) << name;
    EXPECT_EQ(write_json_reply(graph), text) << name;
  }
}

TEST(TagGraphForm, NoteIsWrittenOnlyWhenTheToolDidNotRun) {
  Graph ran = read_graph(fixture_text("graph.json"));
  EXPECT_FALSE(ran.note.has_value());
  EXPECT_EQ(write_json_compact(ran).find("\"note\""), std::string::npos);

  Graph missing = read_graph(fixture_text("graph-without-tool.json"));
  ASSERT_TRUE(missing.note.has_value());
  EXPECT_EQ(*missing.note, "the understanding tool `ruvo` was not found");
  EXPECT_TRUE(missing.values.empty());
  EXPECT_TRUE(missing.concepts.empty());
  EXPECT_TRUE(missing.cells.empty());
}

TEST(TagGraphForm, FixtureHoldsWhatItSays) {
  Graph graph = read_graph(fixture_text("graph.json"));
  ASSERT_EQ(graph.entities.size(), 4u);
  const Entity& lead = graph.entities[0];
  EXPECT_EQ(lead.label, "Lead \"vox\" — é");
  EXPECT_FALSE(lead.track.has_value());
  EXPECT_FALSE(lead.bus.has_value());
  EXPECT_EQ(graph.entities[2].id, "clip:t1@8.2");
  EXPECT_EQ(graph.entities[2].track, std::optional<std::string>("t1"));
  EXPECT_EQ(graph.entities[3].end_bar, 4294967295u);
  EXPECT_EQ(graph.values[1].carriers, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(graph.concepts[0].extension, (std::vector<std::string>{"track:t1", "clip:t1@8"}));
  EXPECT_EQ(graph.cells.size(), 2u);
  EXPECT_TRUE(graph.cells[1].empty());
  EXPECT_EQ(graph.stats.record, 12u);
  EXPECT_DOUBLE_EQ(graph.stats.value, 5.0 / 6.0);
}

// An entity, read alone through its descriptor, gives back this text.
struct EntityRewrite {
  std::string input;
  std::string written;
};

TEST(TagGraphForm, EntityReadsItsDefaultsAndDropsWhatItDoesNotKnow) {
  const std::string plain =
      R"({"id":"section:s1","kind":"section","label":"Intro","start_bar":0,"end_bar":8,)"
      R"("words":["intro"],"values":[],"deposits":[]})";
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

TEST(TagGraphForm, RefusesWithTheReadersMessages) {
  const std::string stats =
      R"({"entities":0,"pairs":0,"value":0,"certified":0,"open":0,"indiscernible":0,)"
      R"("cells":0,"facets":0,"triples":0,"generator":"","seconds":0,"record":0})";
  expect_refused(
      {
          {R"({"entities":[],"values":[],"concepts":[],"cells":[]})", "missing field `stats`",
           "}"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":[],"stats":)" + stats +
               R"(,"note":"a","note":null})",
           "duplicate field `note`", R"(,"note")"},
          {R"({"entities":[{"id":"x","kind":"clip","label":"l","start_bar":0,"end_bar":1}],)"
           R"("values":[],"concepts":[],"cells":[],"stats":)" + stats + "}",
           "missing field `words`", R"("end_bar":1})"},
          {R"({"entities":[{"id":"x","kind":"clip","label":"l","start_bar":4294967296}]})",
           "invalid value: integer `4294967296`, expected u32", "4294967296"},
          {R"({"entities":[{"id":"x","kind":"clip","label":"l","start_bar":-1}]})",
           "invalid value: integer `-1`, expected u32", "-1"},
          {R"({"entities":[{"id":"x","kind":"clip","label":"l","end_bar":2.0}]})",
           "invalid type: floating point `2.0`, expected u32", "2.0"},
          {R"({"entities":[["x","clip","l",0,1]]})", "invalid type: integer `0`, expected a string",
           "0"},
          {R"({"entities":[["x","clip","l",null,null,0,1]]})",
           "invalid length 7, expected struct Entity with 10 elements", "1]"},
          {R"({"entities":[],"values":[{"vid":"v","facet":"f","name":"n","cues":[],"carriers":1.5}]})",
           "invalid type: floating point `1.5`, expected u64", "1.5"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":[["a",2]]})",
           "invalid type: integer `2`, expected a string", "2"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":"a"})",
           "invalid type: string \"a\", expected a sequence", R"("a")"},
          {R"({"entities":[],"values":[],"concepts":[{"id":"c","names":[],"broader":[]}]})",
           "missing field `extension`", "[]}"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":[],"stats":{"value":null}})",
           "invalid type: null, expected f64", "null"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":[],"stats":{"value":"1"}})",
           "invalid type: string \"1\", expected f64", R"("1")"},
          {R"({"entities":[],"values":[],"concepts":[],"cells":[],"stats":)" + stats +
               R"(,"note":5})",
           "invalid type: integer `5`, expected a string", "5"},
          {R"([[],[],[],[]])", "invalid length 4, expected struct Graph with 6 elements", "]]"},
      },
      [](std::string_view text) { return read_json_text<Graph>(text); });
}

TEST(TagGraphForm, GraphArrayFormMayLeaveOffTheNote) {
  const std::string stats = R"([1,0,0.5,0,0,0,0,0,0,"",0.25,0])";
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
  EXPECT_TRUE(value.find("value")->is_null());
  EXPECT_EQ(json::write_value_compact(*value.find("seconds")), "1.5");
}

// graph.json must read back: its floats are stored finite.
TEST(TagGraphForm, NonFiniteStatsAreStoredFiniteAndReadBack) {
  Graph graph;
  graph.stats.value = std::numeric_limits<double>::quiet_NaN();
  graph.stats.seconds = std::numeric_limits<double>::infinity();
  std::string text = write_json_compact(graph);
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
    EXPECT_EQ(deposit.value().record, static_cast<std::uint64_t>(count));
    EXPECT_EQ(write_json_compact(deposit.value()), line);
    // The same line with the file's line endings around it.
    for (const char* ending : {"\n", "\r\n"}) {
      auto again = read_json_text<Deposit>(line + ending);
      ASSERT_TRUE(again.ok()) << outcome(again);
      EXPECT_EQ(write_json_compact(again.value()), line);
    }
  }
  EXPECT_EQ(count, 3);
}

TEST(DepositForm, Refusals) {
  expect_refused(
      {
          {R"({"record":1,"entity":"e","words":[],"source":"user"})", "missing field `at`", "}"},
          {R"({"record":1,"record":2})", "duplicate field `record`", R"(1,"record")"},
          {R"({"record":-3})", "invalid value: integer `-3`, expected u64", "-3"},
          {R"([1,"e",[],"user"])", "invalid length 4, expected struct Deposit with 5 elements",
           "]"},
          {R"([1,"e",[],"user",5,6])", "trailing characters", "6"},
          {R"({"record":1,"entity":"e","words":[],"source":"user","at":0} x)",
           "trailing characters", "x"},
          {"", "EOF while parsing a value at line 1 column 0", ""},
      },
      [](std::string_view text) { return read_json_text<Deposit>(text); });
}

}  // namespace
}  // namespace sorvani
