// The runtime graph's operations, its saved record and the channel's
// message forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/value.h"
#include "base/log/log.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "server/kernel/messages.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::graph {
namespace {

using sorvani::testing::TempFolder;
using kernel::DeltaMessage;
using kernel::ErrorMessage;
using kernel::HelloMessage;
using kernel::lag_message_text;
using kernel::write_ws_message;

Value reading(std::string channel, double number) {
  // The optional can be dereferenced at once because the fixed floor of 0.1 is above zero.
  return *new_number_value(std::move(channel), number, 0.1, "dB", "measurement");
}

// The texts of the records moved aside under <root>/.sorvani.
std::vector<std::string> aside_texts(const std::filesystem::path& root) {
  // A directory is listed in no set order, so callers can compare the result directly only while
  // they expect a single text. The folder must exist, or the iterator throws.
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(root / ".sorvani")) {
    if (entry.path().filename().string().starts_with("runtime.json.unreadable-")) {
      texts.push_back(sorvani::testing::read_text(entry.path()));
    }
  }
  return texts;
}

// Writes the deltas as one channel message, parses it and gives back each delta as compact JSON,
// so the tests compare what a reader of the channel would get.
std::vector<std::string> written(const std::vector<GraphDelta>& deltas) {
  std::vector<std::string> out;
  const std::string text = write_ws_message(DeltaMessage{deltas});
  auto value = json::parse_value(text);
  for (const auto& delta : value.value().find("deltas")->as_array()) {
    out.push_back(json::write_value_compact(delta));
  }
  return out;
}

TEST(RuntimeGraph, EmittingOnANewNodeRaisesItFirst) {
  RuntimeGraph graph;
  emit_value(graph, "render.mix", reading("level.rms", -14.5), "render.mix");
  EXPECT_EQ(graph.record, 1u);
  ASSERT_EQ(graph.nodes.count("render.mix"), 1u);
  EXPECT_EQ(graph.nodes["render.mix"].tau, "render.mix");
  EXPECT_EQ(graph.nodes["render.mix"].values.at(0).record, 1u);
  // The value stands in the node's list and in the graph's own, under the same number.
  EXPECT_EQ(graph.values.at(0).record, 1u);
  const auto deltas = written(take_pending_deltas(graph));
  // One for raising the node and one for the value; the source is the node itself, so there is no
  // edge.
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0], R"({"kind":"node_raised","tau":"render.mix"})");
  // Generic values list their keys in byte order; the message itself keeps
  // the declared order (checked below).
  EXPECT_NE(deltas[1].find(R"("kind":"value_emitted")"), std::string::npos);
  // Taking the deltas empties the queue, so none is handed out twice.
  EXPECT_TRUE(graph.deltas.empty());
}

TEST(RuntimeGraph, EdgesComeOnlyFromAnotherSourceAndOnce) {
  RuntimeGraph graph;
  // The last argument is the source: this induces the edge from a to b. The second emission
  // repeats it, the third induces the opposite edge, which counts separately, and the fourth has
  // its own node as source and induces none.
  emit_value(graph, "b", reading("x", 1), "a");
  emit_value(graph, "b", reading("x", 2), "a");
  emit_value(graph, "a", reading("x", 3), "b");
  emit_value(graph, "a", reading("x", 4), "a");
  EXPECT_EQ(graph.edges.size(), 2u);
  const auto deltas = written(take_pending_deltas(graph));
  std::size_t induced = 0;
  for (const auto& d : deltas) induced += d.find("edge_induced") != std::string::npos;
  EXPECT_EQ(induced, 2u);
  // The edge is announced first, ahead of the raising of node b that the same emission causes.
  EXPECT_EQ(deltas.front(), R"({"from":"a","kind":"edge_induced","to":"b"})");
  EXPECT_EQ(graph_summary(graph).induced_edges, 2u);
}

TEST(RuntimeGraph, ChunksKeepDuplicates) {
  RuntimeGraph graph;
  attach_chunk(graph, "n", "measurement");
  attach_chunk(graph, "n", "measurement");
  EXPECT_EQ(graph.nodes["n"].chunks, (std::vector<std::string>{"measurement", "measurement"}));
  EXPECT_EQ(take_pending_deltas(graph).size(), 3u);  // raised, attached twice
}

TEST(RuntimeGraph, RestoredGraphContinuesItsCounterAndRaisesNothing) {
  RuntimeSnapshot snapshot;
  snapshot.record = 41;
  Value late = reading("x", 1);
  late.record = 40;
  Value early = reading("y", 2);
  early.record = 3;
  // The later value sits in the node that sorts first, so gathering values node by node would give
  // 40 before 3.
  snapshot.nodes["a"] = Node{"a", {"c"}, {late}};
  snapshot.nodes["b"] = Node{"b", {}, {early}};
  // A stored list may repeat an edge; the restored graph holds it once.
  snapshot.edges = {{"b", "a"}, {"a", "b"}, {"b", "a"}};
  snapshot.executed = {"one", "two"};
  RuntimeGraph graph = restore_runtime_graph(snapshot);
  EXPECT_TRUE(graph.deltas.empty());
  EXPECT_EQ(graph.edges.size(), 2u);
  ASSERT_EQ(graph.values.size(), 2u);
  // Restoring orders the graph's own list by record number, across nodes.
  EXPECT_EQ(graph.values[0].record, 3u);
  EXPECT_EQ(graph.values[1].record, 40u);
  emit_value(graph, "a", reading("z", 3), "a");
  // Numbering goes on from the stored counter, 41, and not from the highest number a value
  // carries, 40.
  EXPECT_EQ(graph.nodes["a"].values.back().record, 42u);
  const GraphSummary summary = graph_summary(graph);
  EXPECT_EQ(summary.record, 42u);
  EXPECT_EQ(summary.nodes_executed, 2u);
  // Restored values count as emissions too: two from the snapshot and one new.
  EXPECT_EQ(summary.emissions, 3u);
}

// Record numbers order the values and mark what a run reached: they are
// never handed out twice, nor wrapped round to 0.
TEST(RuntimeGraph, RecordNumbersNeitherWrapNorRepeat) {
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  RuntimeSnapshot at_end;
  at_end.record = last;
  RuntimeGraph full = restore_runtime_graph(at_end);
  // With the counter at its maximum there is no number left, so the emission is refused. The
  // checks below show that this is settled before anything changes: no node is raised and no delta
  // queued.
  EXPECT_FALSE(emit_value(full, "a", reading("x", 1), "a"));
  EXPECT_EQ(full.record, last);
  EXPECT_TRUE(full.values.empty());
  EXPECT_TRUE(full.nodes.empty());
  EXPECT_TRUE(full.deltas.empty());

  RuntimeSnapshot behind;  // a counter behind the numbers its values carry
  behind.record = 2;
  Value stored = reading("x", 1);
  stored.record = 7;
  behind.nodes["a"] = Node{"a", {}, {stored}};
  RuntimeGraph graph = restore_runtime_graph(behind);
  EXPECT_TRUE(emit_value(graph, "a", reading("y", 2), "a"));
  // The counter is lifted to the highest number found, 7, so the next is 8. Going on from the
  // stored 2 would give 3 and in time hand out 7 again.
  EXPECT_EQ(graph.values.back().record, 8u);
}

TEST(RuntimeGraph, ValueConstructorsRefuseFloorsNotAboveZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN fails any comparison and infinity is above zero, so "greater than zero" alone would let
  // infinity through: a floor must also be finite.
  for (double floor : {0.0, -1.0, nan, inf}) {
    SCOPED_TRACE(floor);
    EXPECT_FALSE(new_number_value("c", 1.0, floor, "", "o"));
    EXPECT_FALSE(new_graph_value("c", json::Value("x"), floor, "", ValueKind::finding, "o"));
  }
  // The smallest positive double is accepted: the limit is zero itself, with no margin.
  EXPECT_TRUE(new_number_value("c", 1.0, std::numeric_limits<double>::denorm_min(), "", "o"));
  auto infinite = new_reading_value("c", inf, 0.5, "bpm", "project");
  ASSERT_TRUE(infinite);
  // JSON has no infinity, so an infinite reading is kept with a null magnitude; its floor and unit
  // stay.
  EXPECT_TRUE(infinite->magnitude.is_null());
  EXPECT_EQ(infinite->floor, 0.5);
  EXPECT_EQ(infinite->unit, "bpm");
  // A value has number 0 until it is emitted; the first emission in a fresh graph gives 1.
  EXPECT_EQ(infinite->record, 0u);
}

TEST(RuntimeRecord, MissingOrUnusableRecordGivesNothing) {
  TempFolder root;
  // Here not even the folder exists, and that is no error.
  EXPECT_FALSE(load_runtime_snapshot(root.path()));
  std::filesystem::create_directories(root.path() / ".sorvani");
  struct Case {
    const char* what;
    const char* text;
  };
  // Apart from the empty text, each record is broken in just one place, so a refusal can be put
  // down to that place.
  const Case cases[] = {
      {"zero bytes", ""},
      {"node without chunks",
       R"({"nodes":{"a":{"tau":"a","values":[]}},"record":0,"edges":[],"executed":[]})"},
      {"unknown kind",
       R"({"nodes":{"a":{"tau":"a","chunks":[],"values":[{"channel":"c","magnitude":1,"floor":1.0,"unit":"","kind":"hunch","record":1,"origin":"o","reads":[]}]}},"record":1,"edges":[],"executed":[]})"},
      {"edge of three", R"({"nodes":{},"record":0,"edges":[["a","b","c"]],"executed":[]})"},
      {"edge of one", R"({"nodes":{},"record":0,"edges":[["a"]],"executed":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sorvani::testing::write_text(runtime_record_file(root.path()), c.text);
    EXPECT_FALSE(load_runtime_snapshot(root.path()));
    // Kept beside, out of the way of the next save.
    EXPECT_FALSE(std::filesystem::exists(runtime_record_file(root.path())));
    // The text set aside is the one written, unchanged, and there is exactly one.
    EXPECT_EQ(aside_texts(root.path()), std::vector<std::string>{c.text});
    // Clears out the record set aside, so the next case finds only its own.
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / ".sorvani")) {
      std::filesystem::remove(entry.path());
    }
  }
}

TEST(RuntimeRecord, UnusableRecordsAreLoggedWithTheirPath) {
  TempFolder root;
  TempFolder logs;
  log::Output output;
  output.file = logs / "kernel.log";
  ASSERT_TRUE(log::install(log::Filter{log::Level::Warn, {}}, output).ok());
  const auto record = runtime_record_file(root.path());

  EXPECT_FALSE(load_runtime_snapshot(root.path()));  // no file: nothing said
  // Creates .sorvani as well, since the record's path lies inside it.
  std::filesystem::create_directories(record);       // a folder in its place
  EXPECT_FALSE(load_runtime_snapshot(root.path()));
  // This write can succeed only because the load before it moved the folder of that name aside.
  sorvani::testing::write_text(record, "");
  EXPECT_FALSE(load_runtime_snapshot(root.path()));
  // Lines may still be buffered; they must be in the file before it is read.
  log::get("sorvani")->flush();

  const std::string logged = sorvani::testing::read_text(logs / "kernel.log");
  // The default log is put back before the text is checked, so later tests do not log into a
  // temporary folder that is gone.
  ASSERT_TRUE(log::install(log::Filter{}, log::Output{}).ok());
  EXPECT_NE(logged.find("cannot read " + record.string() + ": not a regular file; kept it as " +
                        record.string() + ".unreadable-"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("cannot parse " + record.string() + ": EOF while parsing a value at line 1 column 0"),
            std::string::npos)
      << logged;
  // No further complaint follows the one about parsing; the + 1 keeps the search from finding that
  // same one again.
  EXPECT_EQ(logged.find("cannot", logged.find("cannot parse") + 1), std::string::npos) << logged;
}

TEST(RuntimeRecord, SavedRecordReadsBackAndIsStable) {
  TempFolder root;
  RuntimeGraph graph;
  ASSERT_TRUE(save_runtime_snapshot_file(runtime_record_file(root.path()), snapshot_runtime_graph(graph)).ok());
  // Fixes the layout to the byte: the order of the keys, two-space indents and no newline at the
  // end.
  EXPECT_EQ(sorvani::testing::read_text(runtime_record_file(root.path())),
            "{\n  \"nodes\": {},\n  \"record\": 0,\n  \"edges\": [],\n  \"executed\": []\n}");

  attach_chunk(graph, "render.mix", "measurement");
  emit_value(graph, "render.mix", reading("level.rms", 120.0), "render.mix");
  // A magnitude may be any JSON value; an object holding an empty array has to survive the round
  // trip as well.
  json::Value odd = json::Value::object();
  odd["any"] = json::Value::array();
  emit_value(graph, "render.mix",
             *new_graph_value("render.mix.odd", odd, 1.0, "", ValueKind::finding, "model"),
             "render.mix");
  ASSERT_TRUE(save_runtime_snapshot_file(runtime_record_file(root.path()), snapshot_runtime_graph(graph)).ok());
  const std::string first = sorvani::testing::read_text(runtime_record_file(root.path()));
  auto loaded = load_runtime_snapshot(root.path());
  ASSERT_TRUE(loaded);
  // Two emissions took two numbers; attaching the chunk took none.
  EXPECT_EQ(loaded->record, 2u);
  EXPECT_EQ(loaded->nodes.at("render.mix").values.at(1).magnitude, odd);
  ASSERT_TRUE(save_runtime_snapshot_file(runtime_record_file(root.path()), *loaded).ok());
  // Saving what was loaded gives the same bytes, so nothing is lost or reordered on the way
  // through.
  EXPECT_EQ(sorvani::testing::read_text(runtime_record_file(root.path())), first);
  // A whole number keeps its ".0", so it is still a floating-point number when read back.
  EXPECT_NE(first.find("\"magnitude\": 120.0"), std::string::npos);
}

// A record with one value whose magnitude is the given JSON text.
std::string record_with_magnitude(const std::string& magnitude) {
  // Laid out exactly as the saver writes it, so that a test can compare whole files. The magnitude
  // begins ten spaces deep: one that runs over several lines must indent its members by twelve and
  // its closing bracket by ten.
  return "{\n  \"nodes\": {\n    \"n\": {\n      \"tau\": \"n\",\n      \"chunks\": [],\n"
         "      \"values\": [\n        {\n          \"channel\": \"c\",\n          \"magnitude\": " +
         magnitude +
         ",\n          \"floor\": 1.0,\n          \"unit\": \"\",\n          \"kind\": \"finding\",\n"
         "          \"record\": 1,\n          \"origin\": \"model\",\n          \"reads\": []\n"
         "        }\n      ]\n    }\n  },\n  \"record\": 1,\n  \"edges\": [],\n  \"executed\": []\n}";
}

// Whatever a stored magnitude holds comes back as it was written: object
// keys in their written order, at every depth.
TEST(RuntimeRecord, MagnitudeObjectsKeepTheirWrittenOrder) {
  // Both have keys against byte order, zeta before alpha, b before a and y before x, so sorting at
  // any of these depths would show in the comparison.
  const std::string magnitudes[] = {
      "{\n            \"zeta\": 1,\n            \"alpha\": 2\n          }",
      "[\n            {\n              \"b\": {\n                \"y\": null,\n                \"x\": []\n"
      "              },\n              \"a\": \"text\"\n            }\n          ]",
  };
  for (const std::string& magnitude : magnitudes) {
    SCOPED_TRACE(magnitude);
    TempFolder root;
    const std::string text = record_with_magnitude(magnitude);
    sorvani::testing::write_text(runtime_record_file(root.path()), text);
    auto loaded = load_runtime_snapshot(root.path());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_runtime_snapshot_file(runtime_record_file(root.path()), *loaded).ok());
    EXPECT_EQ(sorvani::testing::read_text(runtime_record_file(root.path())), text);
  }
}

// A key given twice within one object makes the whole record unreadable,
// wherever it stands.
TEST(RuntimeRecord, ARepeatedKeyRefusesTheRecord) {
  // The first repeats a key with different values, the second with equal ones deep inside an
  // array, and the third repeats a node's name outside any magnitude. Equal values are no excuse.
  const std::string records[] = {
      record_with_magnitude(R"({"a": 1, "a": 2})"),
      record_with_magnitude(R"([{"deep": {"k": 1, "k": 1}}])"),
      R"({"nodes": {"n": {"tau": "n", "chunks": [], "values": []},)"
      R"( "n": {"tau": "n", "chunks": [], "values": []}}, "record": 0, "edges": [], "executed": []})",
  };
  for (const std::string& text : records) {
    SCOPED_TRACE(text);
    TempFolder root;
    sorvani::testing::write_text(runtime_record_file(root.path()), text);
    EXPECT_FALSE(load_runtime_snapshot(root.path()).has_value());
    EXPECT_EQ(aside_texts(root.path()), std::vector<std::string>{text});
  }
}

// The saver's kept text must be the record's text at every step: as the
// graph grows, and when another graph is put in its place.
TEST(RuntimeRecord, TheKeptTextIsTheRecordAfterEveryChange) {
  RecordText kept;
  RuntimeGraph graph;
  // Compares the kept text, once it has taken in the changes, with the whole record written afresh
  // from the graph.
  auto expect_same = [&](const char* step) {
    SCOPED_TRACE(step);
    kept.take_changes(graph);
    EXPECT_EQ(kept.text(), write_json_pretty(snapshot_runtime_graph(graph)));
  };
  expect_same("an empty graph");
  // A chunk does not move the record counter, so a saver that watched only the counter would miss
  // this step.
  attach_chunk(graph, "render.b", "measurement");
  expect_same("a node with a chunk only");
  emit_value(graph, "render.b", reading("level.rms", -3), "render.b");
  // The name sorts before "render.b", so its text must go in ahead of what is already kept. The
  // source is another node, which also induces the first edge.
  emit_value(graph, "a \"quoted\"\nname", reading("x", 1), "render.b");
  expect_same("values, a name that needs escapes and an edge");
  json::Value object = json::Value::object();
  object["k"] = json::Value::array();
  emit_value(graph, "render.b", *new_graph_value("c", object, 1.0, "", ValueKind::finding, "model"),
             "render.b");
  // Raises a node that sorts between the two already there, while "render.b" has just grown.
  attach_chunk(graph, "render.a", "project");
  expect_same("a node grew, another was raised");
  // A second call with nothing new must leave the text as it was.
  expect_same("nothing changed");

  RuntimeSnapshot other;  // the same names and counts, other contents
  other.record = 9;
  Value stored = reading("other", 5);
  stored.record = 9;
  // Three values in all and one edge, as in the graph it replaces, so those totals alone would not
  // give the change away.
  other.nodes["render.b"] = Node{"render.b", {"measurement"}, {stored, stored, stored}};
  other.edges = {{"x", "render.b"}};
  other.executed = {"one"};
  // A restored graph brings no deltas, so the swap cannot be learned from the queue; the nodes of
  // the old graph must still vanish from the text.
  graph = restore_runtime_graph(other);
  expect_same("another graph put in place");
}

}  // namespace
}  // namespace sorvani::graph
