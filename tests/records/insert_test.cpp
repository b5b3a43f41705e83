// Inserts and effects: the defaults of a fresh effect of each kind, where
// "type" may stand and how it may be given, and the refusals of the patch
// route's and the plan compiler's readers.

#include <gtest/gtest.h>

#include "records/insert.h"
#include "records/session.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::keys_of;
using testing::parsed;
using testing::refusal;
using Strings = std::vector<std::string>;

// Gives the written form, where "type" comes first and "bypass" last. The value form made by
// to_json_value sorts its keys instead, so the two can't share expected texts.
std::string compact(const Insert& insert) { return json::write_json_compact(insert); }

// Parses the text into a value tree first and reads the insert from that. The refusals expected
// below therefore carry no line and column.
json::ReadResult<Insert> insert_from(std::string_view text) {
  return read_json_value<Insert>(parsed(text));
}

// An object holding only "type" gives the fresh effect of that kind.
TEST(InsertForm, FreshEffectsWriteEveryParameterInOrder) {
  // Rows that give only "type" pin the defaults, so changing a default in the records means
  // changing its row here. The later rows set a few members and show the rest still taking
  // defaults: a compressor given ratio 2 keeps threshold_db -18.0. A numeric "type" counts from 0
  // in the order of the first eight rows, so 5 is width. The sidechain list is written between
  // "mix" and "bypass" only when it has entries; an empty one leaves no member behind.
  const std::vector<testing::Rewrite> rows = {
      {R"({"type":"eq"})",
       R"({"type":"eq","hp_hz":0.0,"low_hz":100.0,"low_db":0.0,"mid_hz":1000.0,"mid_db":0.0,)"
       R"("mid_q":0.7,"high_hz":8000.0,"high_db":0.0,"lp_hz":0.0,"bypass":false})"},
      {R"({"type":"compressor"})",
       R"({"type":"compressor","threshold_db":-18.0,"ratio":4.0,"attack_ms":10.0,)"
       R"("release_ms":120.0,"knee_db":6.0,"makeup_db":0.0,"mix":1.0,"bypass":false})"},
      {R"({"type":"saturate"})",
       R"({"type":"saturate","drive_db":6.0,"output_db":0.0,"mix":1.0,"bypass":false})"},
      {R"({"type":"delay"})",
       R"({"type":"delay","beats":0.75,"time_ms":0.0,"feedback":0.35,"damp_hz":6000.0,)"
       R"("mix":0.2,"ping_pong":true,"bypass":false})"},
      {R"({"type":"reverb"})",
       R"({"type":"reverb","size":0.7,"damping":0.4,"predelay_ms":15.0,"width":1.0,)"
       R"("mix":0.2,"bypass":false})"},
      {R"({"type":"width"})", R"({"type":"width","width":1.0,"mono_below_hz":0.0,"bypass":false})"},
      {R"({"type":"limiter"})",
       R"({"type":"limiter","ceiling_db":-1.0,"release_ms":80.0,"lookahead_ms":5.0,)"
       R"("input_db":0.0,"bypass":false})"},
      {R"({"type":"clip"})",
       R"({"type":"clip","input_db":0.0,"ceiling_db":-1.0,"knee_db":3.0,"bypass":false})"},
      // "type" anywhere, or as the index; unknown members dropped
      {R"({"bypass":true,"ratio":2,"type":"compressor"})",
       R"({"type":"compressor","threshold_db":-18.0,"ratio":2.0,"attack_ms":10.0,)"
       R"("release_ms":120.0,"knee_db":6.0,"makeup_db":0.0,"mix":1.0,"bypass":true})"},
      {R"({"type":5,"amount":2})", R"({"type":"width","width":1.0,"mono_below_hz":0.0,"bypass":false})"},
      {R"({"sidechain":["kick"],"type":"compressor","sidechain2":1})",
       R"({"type":"compressor","threshold_db":-18.0,"ratio":4.0,"attack_ms":10.0,)"
       R"("release_ms":120.0,"knee_db":6.0,"makeup_db":0.0,"mix":1.0,"sidechain":["kick"],)"
       R"("bypass":false})"},
      {R"({"type":"compressor","sidechain":[]})",
       R"({"type":"compressor","threshold_db":-18.0,"ratio":4.0,"attack_ms":10.0,)"
       R"("release_ms":120.0,"knee_db":6.0,"makeup_db":0.0,"mix":1.0,"bypass":false})"},
      {R"({"type":"delay","ping_pong":false,"time_ms":250})",
       R"({"type":"delay","beats":0.75,"time_ms":250.0,"feedback":0.35,"damp_hz":6000.0,)"
       R"("mix":0.2,"ping_pong":false,"bypass":false})"},
  };
  // A row that can't be read ends the whole test, because value() is needed on the next line. A
  // mismatch in the written text only marks the failure and lets the later rows run.
  for (const auto& row : rows) {
    auto read = insert_from(row.input);
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(compact(read.value()), row.written) << row.input;
  }
}

// In the value form "type" falls at the end and "bypass" lands among the parameters, since keys
// are sorted by name. The sidechain is given here so that its optional key shows up in the list
// too.
TEST(InsertForm, ValueListsKeysAlphabetically) {
  auto read = insert_from(R"({"type":"compressor","sidechain":["kick"]})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(keys_of(to_json_value(read.value())),
            (Strings{"attack_ms", "bypass", "knee_db", "makeup_db", "mix", "ratio", "release_ms",
                     "sidechain", "threshold_db", "type"}));
  // The list overload must give each insert the same members as the single one, so the same insert
  // is wrapped in a vector and its text compared in full.
  EXPECT_EQ(json::write_value_compact(to_json_value(std::vector<Insert>{read.value()})),
            R"([{"attack_ms":10.0,"bypass":false,"knee_db":6.0,"makeup_db":0.0,"mix":1.0,)"
            R"("ratio":4.0,"release_ms":120.0,"sidechain":["kick"],"threshold_db":-18.0,)"
            R"("type":"compressor"}])");
}

// An insert must be an object, so even an empty array is refused before its type is looked at.
// With eight kinds the valid indexes are 0 to 7: 8 is refused as a value out of range, but -1 and
// 1.5 are refused as the wrong type. Names are matched by exact case, so "EQ" is unknown. A
// parameter given as null is refused and doesn't fall back to its default.
TEST(InsertForm, PatchValueRefusals) {
  // Shared by the rows with an unknown name. The kinds are listed in index order, so adding or
  // moving a kind changes this text and the numeric "type" rows as well.
  const std::string names =
      "expected one of `eq`, `compressor`, `saturate`, `delay`, `reverb`, `width`, "
      "`limiter`, `clip`";
  const std::vector<testing::Rewrite> rows = {
      {"5", "invalid type: integer `5`, expected struct Insert"},
      {"[]", "invalid type: sequence, expected struct Insert"},
      {"{}", "missing field `type`"},
      {R"({"bypass":false})", "missing field `type`"},
      {R"({"type":8})", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.5})", "invalid type: floating point `1.5`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":["eq"]})", "invalid type: sequence, expected variant identifier"},
      {R"({"type":"flanger"})", "unknown variant `flanger`, " + names},
      {R"({"type":"EQ"})", "unknown variant `EQ`, " + names},
      {R"({"type":"eq","hp_hz":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"type":"eq","hp_hz":null})", "invalid type: null, expected f64"},
      {R"({"type":"delay","ping_pong":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"eq","bypass":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"compressor","sidechain":"kick"})",
       "invalid type: string \"kick\", expected a sequence"},
      {R"({"type":"compressor","sidechain":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(insert_from(row.input)), row.written) << row.input;
  }
}

// An effect read alone has no bypass of its own: the value written from it holds the parameters
// and "type" only.
TEST(EffectForm, PlanCompilerReadsAnEffectAlone) {
  auto limiter = read_json_value<Effect>(parsed(R"({"type":"limiter"})"));
  ASSERT_TRUE(limiter.ok());
  // The reference points into the result held by limiter, which has to stay alive while params is
  // used. std::get throws if the variant holds another kind, so these lines also check that the
  // name picked the limiter.
  const auto& params = std::get<LimiterParams>(limiter.value());
  EXPECT_EQ(params.ceiling_db, -1.0);
  EXPECT_EQ(params.release_ms, 80.0);
  EXPECT_EQ(params.lookahead_ms, 5.0);
  EXPECT_EQ(params.input_db, 0.0);
  EXPECT_EQ(json::write_value_compact(to_json_value(limiter.value())),
            R"({"ceiling_db":-1.0,"input_db":0.0,"lookahead_ms":5.0,"release_ms":80.0,)"
            R"("type":"limiter"})");

  // In the array form the name comes first and the parameters follow in their written order, so 1
  // is beats and 250 is time_ms. Parameters past the end of the array take their defaults, which
  // is why feedback is still 0.35.
  auto delay = read_json_value<Effect>(parsed(R"(["delay",1,250])"));
  ASSERT_TRUE(delay.ok()) << delay.error().text();
  EXPECT_EQ(std::get<DelayParams>(delay.value()).beats, 1.0);
  EXPECT_EQ(std::get<DelayParams>(delay.value()).time_ms, 250.0);
  EXPECT_EQ(std::get<DelayParams>(delay.value()).feedback, 0.35);

  // A "bypass" member is ignored here and doesn't cause a refusal, so an object written for an
  // insert can also be read as an effect. Index 7 is clip, the last of the eight kinds counted
  // from 0.
  auto with_bypass = read_json_value<Effect>(parsed(R"({"type":"clip","bypass":true})"));
  ASSERT_TRUE(with_bypass.ok());
  EXPECT_EQ(with_bypass.value().index(), 7u);
}

// The rules differ from an insert's in two ways: arrays are a valid shape, so [] is refused only
// for its missing type, and the type must be a name, so a number is refused in both shapes.
// Lengths leave out the name: ["width",1,2,3] counts as 3 elements against the 2 parameters of
// width.
TEST(EffectForm, RefusalsOfAnEffectAlone) {
  const std::vector<testing::Rewrite> rows = {
      {"5", "invalid type: integer `5`, expected internally tagged enum Effect"},
      {R"("eq")", "invalid type: string \"eq\", expected internally tagged enum Effect"},
      {"[]", "missing field `type`"},
      {"{}", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"([0])", "invalid type: integer `0`, expected variant identifier"},
      {R"(["width",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["eq","x"])", "invalid type: string \"x\", expected f64"},
      {R"({"type":"reverb","size":"big"})", "invalid type: string \"big\", expected f64"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(read_json_value<Effect>(parsed(row.input))), row.written) << row.input;
  }
}

}  // namespace
}  // namespace sorvani
