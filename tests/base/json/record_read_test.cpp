// Reading records from text: data errors with their positions, the array
// form, flattened parts, tagged records and word choices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "family.h"
#include "helpers.h"

namespace local {

// A flattened part declared before a required field of the record itself.
struct Labelled {
  // Declared ahead of label, yet label is checked first on reading; the declared order shows only
  // in the output.
  fam::Effect effect;
  std::string label;
};

}  // namespace local

namespace sorvani::json {

template <> struct Record<local::Labelled> {
  static constexpr std::string_view name = "Labelled";
  static constexpr auto fields = std::tuple{flatten(&local::Labelled::effect),
                                            field("label", &local::Labelled::label)};
};

namespace {

struct Case {
  std::string text;
  // Holds ok for a good read, or else the message. The FieldKinds table leaves the position out of
  // it.
  std::string expected;
};

// For {"start":1} the missing length is noticed at the closing brace, column 11. A number, word or
// text is read to its end before it is refused, so "4" gives column 12, its closing quote. An
// array or object is refused unopened, so the column is 9, that of the colon. A syntax error
// points at the unexpected character instead: the 1 at column 10 where a colon was due.
TEST(RecordText, DataErrorsCarryTheReadersPosition) {
  for (const Case& c : {
           // Numbers are sorted into kinds before the field looks at them. 18446744073709551616 is
           // one more than u64 holds and so arrives as floating point, as does 1e3 although it is
           // whole. -1 arrives as an integer and is therefore an invalid value, not an invalid
           // type.
           Case{"{\"start\":1}", "missing field `length` at line 1 column 11"},
           Case{"{\"start\":1,\n\"length\":2,\"start\":2}",
                "duplicate field `start` at line 2 column 18"},
           Case{"{\"start\":-1,\"length\":1}",
                "invalid value: integer `-1`, expected u64 at line 1 column 11"},
           Case{"{\"start\":4.0}", "invalid type: floating point `4.0`, expected u64 at line 1 column 12"},
           Case{"{\"start\":1e3}", "invalid type: floating point `1000.0`, expected u64 at line 1 column 12"},
           Case{"{\"start\":\"4\"}", "invalid type: string \"4\", expected u64 at line 1 column 12"},
           Case{"{\"start\":true}", "invalid type: boolean `true`, expected u64 at line 1 column 13"},
           Case{"{\"start\":null}", "invalid type: null, expected u64 at line 1 column 13"},
           Case{"{\"start\":[1]}", "invalid type: sequence, expected u64 at line 1 column 9"},
           Case{"{\"start\":{}}", "invalid type: map, expected u64 at line 1 column 9"},
           Case{"{\"start\":18446744073709551616}",
                "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
           Case{"{\"start\":1,\"length\":2,\"start\":3}", "duplicate field `start` at line 1 column 29"},
           Case{"\"clip\"", "invalid type: string \"clip\", expected struct Clip at line 1 column 6"},
           Case{"7", "invalid type: integer `7`, expected struct Clip at line 1 column 1"},
           Case{"{\"start\" 1}", "expected `:` at line 1 column 10"},
           Case{"{\"start\":1,\"length\":2} {}", "trailing characters at line 1 column 24"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::Clip>(c.text)), c.expected) << c.text;
  }
}

// A key that matches no field has its value read and dropped at any depth. It is not remembered,
// so x may come twice where a repeated start would be an error.
TEST(RecordText, SkipsUnknownKeysAndRepeatsOfThem) {
  auto clip = read_json_text<fam::Clip>(
      "{\"x\":1,\"start\":5,\"x\":{\"deep\":[true,null]},\"length\":6}");
  ASSERT_TRUE(clip.ok()) << clip.error().text();
  EXPECT_EQ(clip.value(), (fam::Clip{5, 6, 0}));
}

TEST(RecordText, ArrayFormFillsFieldsInOrder) {
  // Elements go to the fields in descriptor order. source is defaulted, so two elements will do;
  // one is too few and is reported against 3, the count of all fields. Extra elements are not
  // ignored as unknown keys are, but refused as trailing characters at the first of them, column 8
  // for the 4.
  for (const Case& c : {
           Case{"[1,2]", "ok"},
           Case{"[1,2,3]", "ok"},
           Case{"[]", "invalid length 0, expected struct Clip with 3 elements at line 1 column 2"},
           Case{"[1]", "invalid length 1, expected struct Clip with 3 elements at line 1 column 3"},
           Case{"[1,2,3,4]", "trailing characters at line 1 column 8"},
           Case{"[1,2,3,]", "trailing comma at line 1 column 8"},
           Case{"[1,\"x\"]", "invalid type: string \"x\", expected u64 at line 1 column 6"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::Clip>(c.text)), c.expected) << c.text;
  }
  EXPECT_EQ(read_json_text<fam::Clip>("[1,2]").value(), (fam::Clip{1, 2, 0}));
  EXPECT_EQ(outcome(read_json_text<fam::Single>("[]")),
            "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  // A defaulted field left off lets the array end there; a required one
  // after it is still missing, counted by its own position.
  EXPECT_EQ(outcome(read_json_text<fam::Reference>("[\"r\"]")),
            "invalid length 2, expected struct Reference with 3 elements at line 1 column 5");
  // With all three given, 7 goes to offset. The check above counts two although one element was
  // given: offset at index 1 was passed by its default, and frames at index 2 was the one missed.
  EXPECT_EQ(read_json_text<fam::Reference>("[\"r\",7,9]").value(),
            (fam::Reference{"r", 7, 9}));
  // An optional value without a default must still be given in an array.
  EXPECT_EQ(outcome(read_json_text<fam::Kinds>("[1,2,3,4.5,[1,\"a\"],[1,2,3],{},null]")),
            "invalid length 8, expected struct Kinds with 10 elements at line 1 column 35");
}

TEST(FieldKinds, AcceptOnlyTheirOwnJsonKinds) {
  // Drops the position, so this table pins the wording and leaves the columns to other tests.
  auto message = [](const std::string& text) {
    auto result = read_json_text<fam::Kinds>(text);
    return result.ok() ? std::string("ok") : result.error().message;
  };
  // 9223372036854775808 fits an unsigned 64-bit number, so i64 refuses it as an integer out of
  // range. -9223372036854775809 fits neither 64-bit type and arrives as floating point, and so
  // does -0, which even u8 then refuses by type.
  for (const Case& c : {
           // A word choice takes a string, or an object with one key whose value is null. A
           // number, a list, an empty object or a second key gives expected value, while a known
           // key with a value other than null is a type error.
           Case{"{\"u8\":255}", "ok"},
           Case{"{\"u8\":256}", "invalid value: integer `256`, expected u8"},
           Case{"{\"u8\":-0}", "invalid type: floating point `-0.0`, expected u8"},
           Case{"{\"i32\":-2147483648}", "ok"},
           Case{"{\"i32\":2147483648}", "invalid value: integer `2147483648`, expected i32"},
           Case{"{\"i32\":-2147483649}", "invalid value: integer `-2147483649`, expected i32"},
           Case{"{\"i64\":9223372036854775807}", "ok"},
           Case{"{\"i64\":9223372036854775808}",
                "invalid value: integer `9223372036854775808`, expected i64"},
           Case{"{\"i64\":-9223372036854775809}",
                "invalid type: floating point `-9.223372036854776e18`, expected i64"},
           Case{"{\"i64\":1.5}", "invalid type: floating point `1.5`, expected i64"},
           Case{"{\"f32\":\"1\"}", "invalid type: string \"1\", expected f32"},
           Case{"{\"f32\":1e400}", "number out of range"},
           Case{"{\"pair\":[1]}", "invalid length 1, expected a tuple of size 2"},
           Case{"{\"pair\":[]}", "invalid length 0, expected a tuple of size 2"},
           Case{"{\"pair\":5}", "invalid type: integer `5`, expected a tuple of size 2"},
           Case{"{\"pair\":[1,\"a\",2]}", "trailing characters"},
           Case{"{\"pair\":[\"a\",\"a\"]}", "invalid type: string \"a\", expected u32"},
           Case{"{\"xyz\":[1,2]}", "invalid length 2, expected an array of length 3"},
           Case{"{\"xyz\":{}}", "invalid type: map, expected an array of length 3"},
           Case{"{\"gains\":[]}", "invalid type: sequence, expected a map"},
           Case{"{\"gains\":{\"a\":\"x\"}}", "invalid type: string \"x\", expected f64"},
           Case{"{\"maybe\":null}", "ok"},
           Case{"{\"maybe\":\"x\"}", "invalid type: string \"x\", expected i32"},
           Case{"{\"maybe\":nul}", "expected ident"},
           Case{"{\"keep\":\"all\"}", "ok"},
           Case{"{\"keep\":{\"all\":null}}", "ok"},
           Case{"{\"keep\":{ \"buses\" : null }}", "ok"},
           Case{"{\"keep\":\"All\"}",
                "unknown variant `All`, expected one of `master`, `buses`, `all`"},
           Case{"{\"keep\":{\"none\":null}}",
                "unknown variant `none`, expected one of `master`, `buses`, `all`"},
           Case{"{\"keep\":{\"all\":1}}", "invalid type: integer `1`, expected unit"},
           Case{"{\"keep\":{}}", "expected value"},
           Case{"{\"keep\":{\"all\":null,\"x\":1}}", "expected value"},
           Case{"{\"keep\":[\"all\"]}", "expected value"},
           Case{"{\"keep\":5}", "expected value"},
           Case{"{\"keep\":null}", "expected value"},
       }) {
    EXPECT_EQ(message(c.text), c.expected) << c.text;
  }
  // i32, i64 and maybe are left out and b comes twice in gains, so absent fields and repeated map
  // keys are covered along with the values.
  auto read = read_json_text<fam::Kinds>(
      "{\"u8\":7,\"f32\":1e300,\"pair\":[3,\"p\"],\"xyz\":[1,2.5,-3],"
      "\"gains\":{\"b\":1,\"a\":-2,\"b\":3},\"any\":{\"k\":[1,-1,1.5]},\"keep\":{\"buses\":null}}");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const fam::Kinds& k = read.value();
  EXPECT_EQ(k.u8, 7);
  EXPECT_TRUE(std::isinf(k.f32));  // beyond the float range, no error
  EXPECT_EQ(k.pair, (std::pair<std::uint32_t, std::string>{3, "p"}));
  EXPECT_EQ(k.xyz, (std::array<float, 3>{1, 2.5f, -3}));
  // The second b replaces the first, since repeated keys are an error in records but not in maps.
  EXPECT_EQ(k.gains, (std::map<std::string, double>{{"a", -2}, {"b", 3}}));
  // Writing the kept value back shows that its integers stayed integers: 1 does not turn into 1.0.
  EXPECT_EQ(write_value_compact(k.any), "{\"k\":[1,-1,1.5]}");
  EXPECT_EQ(k.keep, fam::Keep::buses);
  EXPECT_FALSE(k.maybe.has_value());
}

TEST(WordChoices, PositionsOfTheirErrors) {
  // An unknown word is reported at its closing quote, column 14. A second key is refused at column
  // 19, the last letter of null, because the comma after it is not taken. Text that ends there
  // gives the same column but is told apart as EOF.
  for (const Case& c : {
           Case{"{\"keep\":\"none\"}",
                "unknown variant `none`, expected one of `master`, `buses`, `all` at line 1 column 14"},
           Case{"{\"keep\":{}}", "expected value at line 1 column 10"},
           Case{"{\"keep\":{\"all\":null,\"x\":1}}", "expected value at line 1 column 19"},
           Case{"{\"keep\":{\"all\":null", "EOF while parsing an object at line 1 column 19"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::Kinds>(c.text)), c.expected) << c.text;
  }
}

// With one or two names the message lists them plainly, joined by or; three names bring in one of
// and commas.
TEST(UnknownVariant, ListsOneTwoOrManyNames) {
  std::array<std::string_view, 1> one = {"a"};
  std::array<std::string_view, 2> two = {"volume", "pan"};
  std::array<std::string_view, 3> three = {"x", "y", "z"};
  EXPECT_EQ(json_unknown_variant("b", one).message, "unknown variant `b`, expected `a`");
  EXPECT_EQ(json_unknown_variant("gain", two).message,
            "unknown variant `gain`, expected `volume` or `pan`");
  EXPECT_EQ(json_unknown_variant("w", three).message,
            "unknown variant `w`, expected one of `x`, `y`, `z`");
  EXPECT_EQ(json_invalid_length(3, "struct X with 4 elements").message,
            "invalid length 3, expected struct X with 4 elements");
  EXPECT_EQ(json_missing_field("k").category, ErrorCategory::Data);
  EXPECT_EQ(json_missing_field("k").line, 0u);
}

TEST(Flatten, OwnKeysAtOnceTheRestAfterTheClosingBrace) {
  // The bad gain_db ends at column 36, but as a flattened key it is set aside and converted only
  // after the closing brace, hence column 37.
  const std::string bad_strip = "{\"id\":\"a\",\"channels\":2,\"gain_db\":\"x\"}";
  for (const Case& c : {
           Case{bad_strip, "invalid type: string \"x\", expected f64 at line 1 column 37"},
           Case{"{\"id\":\"a\",\"channels\":2,\"gain_db\":1,\n\"gain_db\":1}",
                "duplicate field `gain_db` at line 2 column 12"},
           Case{"{\"id\":\"a\",\"id\":\"b\"}", "duplicate field `id` at line 1 column 14"},
           Case{"{\"id\":\"a\",\"channels\":-2,\"mute\":7}",
                "invalid value: integer `-2`, expected u16 at line 1 column 23"},
           Case{"{\"id\":\"a\"}", "missing field `channels` at line 1 column 10"},
           Case{"{\"id\":\"a\",\"channels\":1,\"mute\":1}",
                "invalid type: integer `1`, expected a boolean at line 1 column 32"},
           Case{"{\"id\":\"a\",\"channels\":1,\"inserts\":[{\"type\":\"x\"}]}",
                "unknown variant `x`, expected `eq` or `compressor` at line 1 column 48"},
           Case{"{\"id\":\"a\",\"channels\":1,\"gain_db\":[}",
                "expected value at line 1 column 35"},
           Case{"[\"a\",1]", "invalid type: sequence, expected struct Track at line 1 column 0"},
           Case{"{\"id\":\"a\",\"channels\":1,\"x\":{\"y\":[1]},\"gain_db\":3}", "ok"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::Track>(c.text)), c.expected) << c.text;
  }
  auto track = read_json_text<fam::Track>(
      "{\"mute\":true,\"id\":\"t\",\"gain_db\":-3,\"channels\":2,\"zzz\":1}");
  ASSERT_TRUE(track.ok());
  EXPECT_EQ(track.value().strip.gain_db, -3.0);
  EXPECT_TRUE(track.value().strip.mute);
  // Output follows the descriptor and not the input: id and channels, then the strip's keys. Empty
  // clips and automation are skipped, the empty inserts is not, and a whole double is written with
  // .0 after it.
  EXPECT_EQ(write_json_compact(track.value()),
            "{\"id\":\"t\",\"channels\":2,\"gain_db\":-3.0,\"mute\":true,\"inserts\":[]}");
}

TEST(Flatten, TaggedPartTakesItsTagAnywhereAsTextOrIndex) {
  using Inserts = std::vector<fam::Insert>;
  // The tag may be a word or an index, 0 for eq and 1 for compressor; 2 is refused because there
  // are two variants. bypass belongs to Insert itself, so its error is placed at the value, column
  // 24. Errors in the tag or the parameters, even a repeated type, are raised at the closing
  // brace: column 14 for EQ, one past its text.
  for (const Case& c : {
           Case{"[{\"type\":\"eq\"}]", "ok"},
           Case{"[{\"bypass\":true,\"ratio\":2,\"type\":\"compressor\"}]", "ok"},
           Case{"[{\"ratio\":2,\"type\":1,\"bypass\":false}]", "ok"},
           Case{"[{\"type\":1},{\"type\":2}]",
                "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 22"},
           Case{"[{}]", "missing field `type` at line 1 column 3"},
           Case{"[{\"type\":\"eq\",\"type\":\"eq\"}]", "duplicate field `type` at line 1 column 26"},
           Case{"[{\"type\":\"EQ\"}]",
                "unknown variant `EQ`, expected `eq` or `compressor` at line 1 column 14"},
           Case{"[{\"type\":null}]", "invalid type: null, expected variant identifier at line 1 column 14"},
           Case{"[{\"type\":-1}]", "invalid type: integer `-1`, expected variant identifier at line 1 column 12"},
           Case{"[{\"type\":1.0}]",
                "invalid type: floating point `1.0`, expected variant identifier at line 1 column 13"},
           Case{"[{\"type\":true}]",
                "invalid type: boolean `true`, expected variant identifier at line 1 column 14"},
           Case{"[{\"type\":\"eq\",\"low_hz\":\"x\"}]",
                "invalid type: string \"x\", expected f64 at line 1 column 27"},
           Case{"[{\"type\":\"eq\",\"bypass\":1}]",
                "invalid type: integer `1`, expected a boolean at line 1 column 24"},
           Case{"[{\"type\":1,\"sidechain\":\"k\"}]",
                "invalid type: string \"k\", expected a sequence at line 1 column 27"},
           Case{"[{\"type\":1,\"sidechain\":[1]}]",
                "invalid type: integer `1`, expected a string at line 1 column 27"},
           Case{"[\"eq\"]", "invalid type: string \"eq\", expected struct Insert at line 1 column 5"},
           Case{"[[\"eq\"]]", "invalid type: sequence, expected struct Insert at line 1 column 1"},
       }) {
    EXPECT_EQ(outcome(read_json_text<Inserts>(c.text)), c.expected) << c.text;
  }
  auto inserts = read_json_text<Inserts>(
      "[{\"bypass\":true,\"ratio\":2,\"type\":\"compressor\",\"amount\":9},{\"type\":0}]");
  ASSERT_TRUE(inserts.ok());
  // The index 0 comes back as the word eq, unset parameters come back with their defaults, and
  // amount, which the compressor does not know, is gone. sidechain is empty and so not written.
  EXPECT_EQ(write_json_compact(inserts.value()),
            "[{\"type\":\"compressor\",\"ratio\":2.0,\"ping\":true,\"bypass\":true},"
            "{\"type\":\"eq\",\"low_hz\":100.0,\"mid_q\":0.7,\"bypass\":false}]");
}

TEST(Flatten, LaneErrorsAfterItsOwnFields) {
  using Lanes = std::vector<fam::Automation>;
  // At the closing brace from and to are checked first, then the tag, then the fields of the
  // chosen variant, so a lane without to says so before its kind is looked at. mute has no fields
  // and lets db and index pass with values that gain or insert would refuse.
  for (const Case& c : {
           Case{"[{\"from\":1,\"to\":2,\"kind\":\"gain\",\"db\":-6}]", "ok"},
           Case{"[{\"kind\":\"mute\",\"from\":1,\"db\":\"zzz\",\"to\":2,\"index\":-4}]", "ok"},
           Case{"[{\"from\":1,\"kind\":\"mute\"}]", "missing field `to` at line 1 column 25"},
           Case{"[{\"from\":1,\"to\":2,\"from\":3}]", "duplicate field `from` at line 1 column 24"},
           Case{"[{\"from\":1,\"to\":2}]", "missing field `kind` at line 1 column 18"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":3}]",
                "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 27"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":\"fade\"}]",
                "unknown variant `fade`, expected one of `insert`, `gain`, `mute` at line 1 column 32"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":\"insert\"}]",
                "missing field `index` at line 1 column 34"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":0,\"index\":-1}]",
                "invalid value: integer `-1`, expected usize at line 1 column 38"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":0,\"index\":1.5}]",
                "invalid type: floating point `1.5`, expected usize at line 1 column 39"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":\"gain\",\"db\":1,\"db\":2}]",
                "duplicate field `db` at line 1 column 46"},
           Case{"[{\"from\":1,\"to\":2,\"kind\":\"gain\",\"db\":true}]",
                "invalid type: boolean `true`, expected f64 at line 1 column 42"},
           Case{"[[1,2,\"mute\"]]", "invalid type: sequence, expected struct Automation at line 1 column 1"},
           Case{"{}", "invalid type: map, expected a sequence at line 1 column 0"},
       }) {
    EXPECT_EQ(outcome(read_json_text<Lanes>(c.text)), c.expected) << c.text;
  }
  // kind 1 stands for gain, the second word, and the keys come in reverse. The output has the word
  // instead and starts with from again.
  auto lanes = read_json_text<Lanes>("[{\"kind\":1,\"db\":-6,\"to\":2,\"from\":1}]");
  ASSERT_TRUE(lanes.ok());
  EXPECT_EQ(write_json_compact(lanes.value()), "[{\"from\":1,\"to\":2,\"kind\":\"gain\",\"db\":-6.0}]");
}

TEST(Flatten, OwnFieldsAreCheckedBeforeTheFlattenedParts) {
  // An empty object lacks both label and type. label is the one reported, although the effect is
  // declared first, because own fields are settled before the flattened part.
  EXPECT_EQ(outcome(read_json_text<local::Labelled>("{}")), "missing field `label` at line 1 column 2");
  EXPECT_EQ(outcome(read_json_text<local::Labelled>("{\"type\":\"eq\"}")),
            "missing field `label` at line 1 column 13");
  EXPECT_EQ(outcome(read_json_text<local::Labelled>("{\"label\":\"l\"}")),
            "missing field `type` at line 1 column 13");
  auto read = read_json_text<local::Labelled>("{\"label\":\"l\",\"type\":\"eq\",\"mid_q\":2}");
  ASSERT_TRUE(read.ok());
  // On writing the declared order holds, so the effect's keys precede label.
  EXPECT_EQ(write_json_compact(read.value()),
            "{\"type\":\"eq\",\"low_hz\":100.0,\"mid_q\":2.0,\"label\":\"l\"}");
}

TEST(Tagged, ReadByItselfTakesTheTagAnywhereAsText) {
  const fam::PatchOp expected = fam::PatchSet{"master", "gain_db", Value(1)};
  // In an object the tag may come before, between or after the variant's fields. In the array form
  // it is the first element, with the fields after it in order.
  for (const char* text : {
           "{\"op\":\"set\",\"target\":\"master\",\"key\":\"gain_db\",\"value\":1}",
           "{\"target\":\"master\",\"op\":\"set\",\"key\":\"gain_db\",\"value\":1}",
           "{\"target\":\"master\",\"key\":\"gain_db\",\"value\":1,\"op\":\"set\",\"x\":[]}",
           "[\"set\",\"master\",\"gain_db\",1]",
       }) {
    auto op = read_json_text<fam::PatchOp>(text);
    ASSERT_TRUE(op.ok()) << text << ": " << op.error().text();
    EXPECT_TRUE(op.value() == expected) << text;
  }
  for (const Case& c : {
           // Read directly, the tag has to be a word: 3 is refused by type, where a flattened part
           // would take a number as an index. A repeated op is found at its key, column 16. Array
           // lengths leave the tag out, so remove_insert with just a target has length 1 of 2.
           Case{"{\"target\":\"m\",\"key\":\"k\",\"value\":1}", "missing field `op` at line 1 column 34"},
           Case{"{\"op\":3}", "invalid type: integer `3`, expected variant identifier at line 1 column 7"},
           Case{"{\"op\":\"set\",\"op\":\"set\"}", "duplicate field `op` at line 1 column 16"},
           Case{"{\"op\":\"Set\"}",
                "unknown variant `Set`, expected one of `set`, `insert`, `remove_insert` at line 1 column 11"},
           Case{"\"set\"", "invalid type: string \"set\", expected internally tagged enum PatchOp at line 1 column 5"},
           Case{"[]", "missing field `op` at line 1 column 2"},
           Case{"[1]", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
           // The variant is read once the record has ended; at the top of a
           // text its errors keep no position.
           Case{"{\"op\":\"set\",\"target\":\"m\"}", "missing field `key`"},
           Case{"{\"op\":\"remove_insert\",\"target\":\"m\",\"target\":\"n\",\"index\":0}",
                "duplicate field `target`"},
           Case{"{\"op\":\"remove_insert\",\"target\":\"m\",\"index\":-1}",
                "invalid value: integer `-1`, expected usize"},
           Case{"[\"remove_insert\",\"m\"]",
                "invalid length 1, expected struct variant PatchOp::RemoveInsert with 2 elements"},
           Case{"[\"remove_insert\",\"m\",1,2]", "invalid length 3, expected 2 elements in sequence"},
           Case{"{\"op\":\"set\",\"target\":\"m\",\"key\":\"k\",\"value\":[[[1]]],\"x\":[}",
                "expected value at line 1 column 57"},
           // A tagged record inside a buffered value takes a variant index.
           Case{"{\"op\":\"insert\",\"target\":\"m\",\"index\":0,\"insert\":{\"type\":1}}", "ok"},
           Case{"{\"op\":\"insert\",\"target\":\"m\",\"index\":0,\"insert\":{\"type\":\"eq\",\"type\":0}}",
                "duplicate field `type`"},
           Case{"{\"op\":\"insert\",\"target\":\"m\",\"index\":0,\"insert\":[]}",
                "invalid type: sequence, expected struct Insert"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::PatchOp>(c.text)), c.expected) << c.text;
  }
}

TEST(Tagged, VariantErrorsTakeThePositionOfTheEnclosingValue) {
  for (const Case& c : {
           // The first record closes at column 43, yet its missing index is reported at 44, the
           // bracket that ends ops. In the second row the column is 46, the blank after the comma.
           // The position is thus taken once the reader has moved on past the record, not where
           // the record ended.
           Case{"{\"ops\":[{\"op\":\"remove_insert\",\"target\":\"m\"}]}",
                "missing field `index` at line 1 column 44"},
           Case{"{\"ops\":[{\"op\":\"remove_insert\",\"target\":\"m\"} , {}]}",
                "missing field `index` at line 1 column 46"},
           Case{"{\"ops\":[],\"note\":\"n\",\"ops\":[]}", "duplicate field `ops` at line 1 column 26"},
           Case{"{\"ops\":[{\"op\":\"remove_insert\",\"target\":\"m\",\"index\":1}]}", "ok"},
       }) {
    EXPECT_EQ(outcome(read_json_text<fam::Patch>(c.text)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace sorvani::json
