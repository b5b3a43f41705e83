// The runtime graph's runtime.json: written and read back unchanged, the
// node map's order and repeats, kinds, and the refusals of its readers.

#include <gtest/gtest.h>

#include "records/runtime_graph.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture;
using testing::keys_of;
using Strings = std::vector<std::string>;

// A plain function with the record type already fixed, so the refusal cases below can take it by
// name as their reader.
json::ReadResult<RuntimeSnapshot> read_snapshot_text(std::string_view text) {
  return read_json_text<RuntimeSnapshot>(text);
}

TEST(RuntimeGraphForm, FixtureReadsAndWritesBack) {
  const std::string pretty = fixture("runtime.json");
  auto read = read_snapshot_text(pretty);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_pretty(read.value()), pretty);
  EXPECT_EQ(json::write_json_compact(read.value()), fixture("runtime.compact.json"));

  // at() throws on a missing name, so a fixture without this node fails the test instead of
  // reading as an empty node.
  const Node& master = read.value().nodes.at("master");
  ASSERT_EQ(master.values.size(), 4u);
  EXPECT_TRUE(master.values[1].magnitude.is_null());
  EXPECT_EQ(master.values[1].kind, ValueKind::decline);
  EXPECT_EQ(master.values[3].kind, ValueKind::anomaly);
  EXPECT_EQ(read.value().edges[1], (std::pair<std::string, std::string>{"master", "track:kick"}));
}

TEST(RuntimeGraphForm, EmptyGraph) {
  // The default snapshot still writes its four keys, and the empty containers stay on one line
  // even in the pretty form.
  RuntimeSnapshot empty;
  const std::string text = write_json_pretty(empty);
  EXPECT_EQ(text, "{\n  \"nodes\": {},\n  \"record\": 0,\n  \"edges\": [],\n  \"executed\": []\n}");
  auto read = read_snapshot_text(text);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read.value().nodes.empty());
}

// A name given twice in "nodes" refuses the whole record, like any key
// repeated within one object of it.
TEST(RuntimeGraphForm, NodesComeOutSortedAndARepeatedNameIsRefused) {
  EXPECT_FALSE(read_snapshot_text(R"({"nodes":{"a":{"tau":"first","chunks":[],"values":[]},)"
                         R"("a":{"tau":"second","chunks":[],"values":[]}},)"
                         R"("record":0,"edges":[],"executed":[]})")
                   .ok());
  // The input mixes the accepted forms: node b is an array, the value inside a is an array in
  // field order, and its kind is an object with a null member. Both records come back as objects,
  // a before b although b was given first, and the unknown keys x and extra are dropped.
  auto read = read_snapshot_text(
      R"({"nodes":{"b":["b",[],[]],)"
      R"("a":{"tau":"second","chunks":["c"],"values":[["ch",1,0.5,"u",{"finding":null},7,"o",[]]],"x":1}},)"
      R"("record":7,"edges":[],"executed":[],"extra":true})");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(json::write_json_compact(read.value()),
            R"({"nodes":{"a":{"tau":"second","chunks":["c"],"values":[{"channel":"ch",)"
            R"("magnitude":1,"floor":0.5,"unit":"u","kind":"finding","record":7,"origin":"o",)"
            R"("reads":[]}]},"b":{"tau":"b","chunks":[],"values":[]}},"record":7,"edges":[],)"
            R"("executed":[]})");
}

TEST(RuntimeGraphForm, NodeAndValueValues) {
  Value value;
  value.channel = "level.rms";
  value.magnitude = json::Value(std::nan(""));
  value.floor = 0.01;
  value.kind = ValueKind::reading;
  // The JSON value lists its keys sorted, while the written text above keeps field order, with
  // magnitude straight after channel.
  EXPECT_EQ(keys_of(to_json_value(value)),
            (Strings{"channel", "floor", "kind", "magnitude", "origin", "reads", "record",
                     "unit"}));
  // JSON has no NaN, so the magnitude set above shows as null; the key itself stays.
  EXPECT_TRUE(to_json_value(value).find("magnitude")->is_null());
  Node node{"n", {"c"}, {value}};
  EXPECT_EQ(keys_of(to_json_value(node)), (Strings{"chunks", "tau", "values"}));
}

// Refusals of runtime.json: the cases under cases/runtime-text.
SORVANI_TEXT_CASES(RuntimeTextRefusals, "tests/records/cases/runtime-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, read_snapshot_text);
});

}  // namespace
}  // namespace sorvani
