/*
 * Pins the exact text of acts, virtual records and snapshots. Acts carry a free JSON object whose
 * fields come out in key order, while the other two are structs written in member order and read
 * back by name. Expected lines are mostly spelled out whole, so a renamed member, another order or
 * a changed number format fails here.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include "engine/records_json.h"
#include "engine/state.h"

namespace ruvo::engine {
namespace {

using sorvani::json::Value;

TEST(RuvoRecords, ActLinesListNAndKindThenTheFieldsInKeyOrder) {
  // Set in an order that is not sorted, which the line must not show; the elements inside an array
  // do keep their order.
  Value commit = Value::object();
  commit["values"] = Value(Value::Array{"a", "b"});
  commit["property"] = "vocabulary";
  commit["certified_gain"] = 3;
  commit["call"] = 2;
  commit["block"] = 5;
  // An act is built as kind, number, fields, although its line begins with n.
  EXPECT_EQ(act_line({"commit", 4, commit}),
            R"({"n":4,"kind":"commit","block":5,"call":2,"certified_gain":3,"property":"vocabulary","values":["a","b"]})");

  Value probe = Value::object();
  probe["reason"] = "translation demand";
  probe["open_degree"] = 0;
  probe["entity"] = "docs/a.md";
  probe["channel"] = "body";
  probe["call"] = 7;
  EXPECT_EQ(act_line({"probe", 1, probe}),
            R"({"n":1,"kind":"probe","call":7,"channel":"body","entity":"docs/a.md","open_degree":0,"reason":"translation demand"})");
}

TEST(RuvoRecords, StringsAreEscapedSoEveryActStaysOnOneLine) {
  Value fields = Value::object();
  fields["entity"] = std::string("a\"b\\c\nd\te\x01\x7f\xc3\xa9\b\f\r");
  EXPECT_EQ(act_line({"retract", 1, fields}),
            "{\"n\":1,\"kind\":\"retract\",\"entity\":\"a\\\"b\\\\c\\nd\\te\\u0001\x7f\xc3\xa9\\b\\f\\r\"}");
}

TEST(RuvoRecords, TheRecordIsOneLinePerAct) {
  EXPECT_EQ(record_jsonl({}), "");
  Value stop = Value::object();
  stop["reason"] = "budget";
  const std::vector<EngineAct> acts = {{"stop", 1, stop}, {"stop", 2, stop}};
  // The last act ends in a newline too, and an empty record has none.
  EXPECT_EQ(record_jsonl(acts),
            "{\"n\":1,\"kind\":\"stop\",\"reason\":\"budget\"}\n{\"n\":2,\"kind\":\"stop\",\"reason\":\"budget\"}\n");
}

TEST(RuvoRecords, VirtualRecordsInTheReportKeepTheirMemberOrder) {
  // Three members are set; the others must still be written, with their empty values.
  VirtualRec malformed;
  malformed.call = 3;
  malformed.block = 4;
  malformed.malformed = true;
  EXPECT_EQ(sorvani::json::write_json_compact(malformed),
            R"({"call":3,"block":4,"shown":0,"property":"","values":[],"cues":[],"address":"","malformed":true,)"
            R"("demand":[],"translation":"","claims":{"on_shell":0,"unwitnessed":0,"contradicted":0},)"
            R"("committed":false,"gain":0,"claims_initial":{},"claims_final":{}})");

  VirtualRec full;
  full.call = 1;
  full.block = 2;
  full.shown = 2;
  full.property = "vocabulary";
  full.values = {"mixer", "tempo"};
  full.cues = {{"mixer"}, {"tempo"}};
  full.demand = {{1, 0}, {0, 0}};
  full.translation = "quiescent";
  full.claims = {2, 0, 0};
  full.committed = true;
  full.gain = 1;
  // Given with b.md first, but the map sorts its keys, so a.md is written first.
  full.claims_initial = {{"b.md", "tempo"}, {"a.md", "mixer"}};
  full.claims_final = full.claims_initial;
  const std::string text = sorvani::json::write_json_pretty(full);
  EXPECT_NE(text.find("\"demand\": [\n    [\n      1,\n      0\n    ],"), std::string::npos) << text;
  EXPECT_LT(text.find("\"a.md\""), text.find("\"b.md\""));
  auto back = sorvani::json::read_json_text<VirtualRec>(text);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value(), full);
}

TEST(RuvoRecords, SnapshotsReadBackByNameSkippingOthers) {
  const Snap snap{4, 9, 2, 0.0, 0, 3, 7};
  EXPECT_EQ(sorvani::json::write_json_compact(snap),
            R"({"calls":4,"probes":9,"facets":2,"value":0.0,"cert":0,"open":3,"indisc":7})");
  // Members come in another order, with an unknown one holding nested values that must be skipped
  // whole.
  auto back = sorvani::json::read_json_text<Snap>(
      R"({"indisc":7,"open":3,"cert":0,"value":0.0,"later":{"x":[1]},"facets":2,"probes":9,"calls":4})");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value(), snap);
  // A number given as a string is an error, not converted.
  EXPECT_FALSE(sorvani::json::read_json_text<Snap>(
                   R"({"calls":"4","probes":9,"facets":2,"value":0.0,"cert":0,"open":3,"indisc":7})")
                   .ok());
}

}  // namespace
}  // namespace ruvo::engine
