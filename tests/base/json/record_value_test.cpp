// Records and values: reading from a value tree and from buffered values,
// the writers' layouts, and round trips through every form.
#include <gtest/gtest.h>

#include <string>

#include "family.h"
#include "helpers.h"

namespace buffered {

// A tagged record whose variant holds a record, a pair and a word, so that
// they are read from a buffered value.
struct Box {
  fam::Clip clip;
  std::pair<std::uint32_t, std::uint32_t> span;
  fam::Keep keep = fam::Keep::all;
};
// A type of its own rather than an alias for std::variant<Box>, so that the Tagged specialization
// below belongs to this type alone.
struct Holder : std::variant<Box> {
  using variant::variant;
};

}  // namespace buffered

namespace sorvani::json {

template <> struct Record<buffered::Box> {
  static constexpr std::string_view name = "Holder::Box";
  static constexpr bool struct_variant = true;
  // The tuple order is also the order of elements when the record comes as an array: ["box",[1,2]]
  // fills clip and leaves the rest. Since each field is defaulted, a case below can give just the
  // member it is about.
  static constexpr auto fields = std::tuple{
      field("clip", &buffered::Box::clip, defaulted),
      field("span", &buffered::Box::span, defaulted),
      field("keep", &buffered::Box::keep, defaulted)};
};
// The member k picks the alternative by name, and what is left of the object or array is read as
// the Box.
template <> struct Tagged<buffered::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr std::string_view tag = "k";
  static constexpr std::array<std::string_view, 1> variants = {"box"};
};

namespace {

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. After a
// failed parse the caller goes on with a default Value, so the test reports the bad text and then
// probably a second mismatch.
Value tree(std::string_view text) {
  auto parsed = parse_value(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Value();
}

// One JSON text and what outcome() must give for it: "ok" when the read succeeds, otherwise the
// full error text.
struct ValueCase {
  std::string text;
  std::string expected;
};

// A tree keeps no source positions, so none of the errors expected here ends in a line and column.
TEST(ValueTreeReading, SameRulesNoPositionTreeLengthTexts) {
  // Too many and too few elements are worded differently. Clip has three fields, so four elements
  // are too many, while one element lacks the required length.
  EXPECT_EQ(outcome(read_json_value<fam::Clip>(tree("[1,2,3,4]"))),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(outcome(read_json_value<fam::Clip>(tree("[1]"))),
            "invalid length 1, expected struct Clip with 3 elements");
  EXPECT_EQ(outcome(read_json_value<fam::Clip>(tree("\"x\""))),
            "invalid type: string \"x\", expected struct Clip");
  EXPECT_EQ(outcome(read_json_value<fam::Clip>(tree("{\"start\":1}"))), "missing field `length`");
  // The tree holds the last of a repeated key, so no duplicate is seen.
  auto clip = read_json_value<fam::Clip>(tree("{\"start\":1,\"length\":2,\"start\":3}"));
  ASSERT_TRUE(clip.ok());
  // The second start, 3, wins over the 1, and source, which the text leaves out, falls back to 0.
  EXPECT_EQ(clip.value(), (fam::Clip{3, 2, 0}));

  // Each text sets a single member of Kinds, so the error comes from that member and no other. An
  // enum word may be a string or a map with exactly one key whose value is null, which is why
  // {"all":null} passes and {"all":1} does not.
  for (const ValueCase& c : {
           // Of the two u8 cases, -0 fails on type because the parser makes it a float, while 300
           // is an integer and fails on range, being above 255.
           ValueCase{"{\"pair\":[1,\"a\",2]}", "invalid length 3, expected fewer elements in array"},
           ValueCase{"{\"pair\":[1]}", "invalid length 1, expected a tuple of size 2"},
           ValueCase{"{\"u8\":-0}", "invalid type: floating point `-0.0`, expected u8"},
           ValueCase{"{\"u8\":300}", "invalid value: integer `300`, expected u8"},
           ValueCase{"{\"keep\":{}}", "invalid value: map, expected map with a single key"},
           ValueCase{"{\"keep\":{\"all\":null,\"buses\":null}}",
                "invalid value: map, expected map with a single key"},
           ValueCase{"{\"keep\":5}", "invalid type: integer `5`, expected string or map"},
           ValueCase{"{\"keep\":{\"all\":1}}", "invalid type: integer `1`, expected unit"},
           ValueCase{"{\"keep\":{\"al\":null}}",
                "unknown variant `al`, expected one of `master`, `buses`, `all`"},
           ValueCase{"{\"keep\":{\"all\":null}}", "ok"},
       }) {
    EXPECT_EQ(outcome(read_json_value<fam::Kinds>(tree(c.text))), c.expected) << c.text;
  }
}

// PatchOp carries its tag inside its own object, or as the first element of an array, and takes
// only text there. Insert holds its tagged part flattened among its own members, and that tag may
// also be a number. An empty array shows the difference too: PatchOp misses its tag, whereas
// Insert refuses a sequence outright.
TEST(ValueTreeReading, TagsAreTextButFlattenedTagsTakeAnIndex) {
  EXPECT_EQ(outcome(read_json_value<fam::PatchOp>(tree("{\"op\":2,\"target\":\"m\",\"index\":1}"))),
            "invalid type: integer `2`, expected variant identifier");
  EXPECT_EQ(outcome(read_json_value<fam::PatchOp>(tree("{\"target\":\"m\"}"))), "missing field `op`");
  EXPECT_EQ(outcome(read_json_value<fam::PatchOp>(tree("[]"))), "missing field `op`");
  EXPECT_EQ(outcome(read_json_value<fam::PatchOp>(tree("7"))),
            "invalid type: integer `7`, expected internally tagged enum PatchOp");
  // The variant itself is read from a buffered copy.
  EXPECT_EQ(outcome(read_json_value<fam::PatchOp>(tree("[\"remove_insert\",\"m\",1,2]"))),
            "invalid length 3, expected 2 elements in sequence");
  // The first element is the tag and the other two fill PatchRemove in field order. Lengths are
  // counted without the tag, so the refused text above, with four elements, is reported as length
  // 3.
  auto op = read_json_value<fam::PatchOp>(tree("[\"remove_insert\",\"m\",1]"));
  ASSERT_TRUE(op.ok());
  EXPECT_TRUE(op.value() == fam::PatchOp(fam::PatchRemove{"m", 1}));

  // Index 1 selects the compressor, whose own members are all absent and take their defaults;
  // bypass belongs to Insert itself.
  auto insert = read_json_value<fam::Insert>(tree("{\"type\":1,\"bypass\":true}"));
  ASSERT_TRUE(insert.ok()) << insert.error().text();
  EXPECT_EQ(insert.value(), (fam::Insert{fam::CompressorParams{}, true}));
  // Insert has two variants, so 0 and 1 are the valid indexes and 2 is the first one past the end.
  EXPECT_EQ(outcome(read_json_value<fam::Insert>(tree("{\"type\":2}"))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(outcome(read_json_value<fam::Insert>(tree("[]"))),
            "invalid type: sequence, expected struct Insert");
}

// The members of Box are read from a buffered copy, so their errors carry no position, while the
// error for the tag itself does. The buffer also keeps repeated keys: start given twice is a
// duplicate here, though a value tree would quietly hold the last one.
TEST(BufferedReading, ArraysAndWordsUseTheBufferedTexts) {
  for (const ValueCase& c : {
           // Compare the four-element clip with the tree test above: the same mistake is worded
           // "expected 3 elements in sequence" here and "expected fewer elements in array" there.
           // In the array forms the tag is again not counted, so "box" with four more elements is
           // length 4 against three fields.
           ValueCase{"{\"k\":\"box\",\"clip\":[1,2,3]}", "ok"},
           ValueCase{"{\"k\":\"box\",\"clip\":[1,2,3,4]}", "invalid length 4, expected 3 elements in sequence"},
           ValueCase{"{\"k\":\"box\",\"clip\":[1]}", "invalid length 1, expected struct Clip with 3 elements"},
           ValueCase{"{\"k\":\"box\",\"clip\":{\"start\":1,\"start\":1}}", "duplicate field `start`"},
           ValueCase{"{\"k\":\"box\",\"span\":[1,2,3]}", "invalid length 3, expected 2 elements in sequence"},
           ValueCase{"{\"k\":\"box\",\"span\":[1]}", "invalid length 1, expected a tuple of size 2"},
           ValueCase{"{\"k\":\"box\",\"keep\":{}}", "invalid value: map, expected map with a single key"},
           ValueCase{"{\"k\":\"box\",\"keep\":[]}", "invalid type: sequence, expected string or map"},
           ValueCase{"{\"k\":\"box\",\"keep\":{\"buses\":null}}", "ok"},
           ValueCase{"{\"k\":\"box\",\"keep\":{\"buses\":false}}", "invalid type: boolean `false`, expected unit"},
           // Read by itself from text, the tag is text only.
           ValueCase{"{\"k\":0}", "invalid type: integer `0`, expected variant identifier at line 1 column 6"},
           ValueCase{"[\"box\",[1,2],[3,4],\"master\",5]", "invalid length 4, expected 3 elements in sequence"},
           ValueCase{"[\"box\",[1,2]]", "ok"},
       }) {
    EXPECT_EQ(outcome(read_json_text<buffered::Holder>(c.text)), c.expected) << c.text;
  }
}

TEST(FixPosition, GivesAnErrorWithoutALineTheReadersPlace) {
  TextReader reader("ab\ncd");
  for (int i = 0; i < 4; ++i) reader.eat();
  ReadError fixed = json_error_fix_position(json_missing_field("k"), reader);
  EXPECT_EQ(fixed.text(), "missing field `k` at line 2 column 1");
  ReadError positioned = json_missing_field("k");
  positioned.line = 7;
  positioned.column = 3;
  EXPECT_EQ(json_error_fix_position(positioned, reader).text(), "missing field `k` at line 7 column 3");
  EXPECT_EQ(json_value_invalid_type(Value(1.5), "u8").message,
            "invalid type: floating point `1.5`, expected u8");
}

// Sets three members and leaves the others at their defaults, so the layout tests can show how
// defaults, empty lists and unset optionals are written.
fam::Session small_session() {
  fam::Session s;
  s.name = "s";
  s.sample_rate = 48000;
  s.tempo = 120;
  return s;
}

// Built to reach as many forms as possible: both insert kinds, three kinds of automation lane, a
// track with no clips and one with them. The expected texts below spell out its content, so a
// change here must be made there as well.
fam::Session full_session() {
  fam::Session s = small_session();
  fam::Track track;
  track.id = "kick";
  track.channels = 2;
  track.clips = {{0, 100, 5}, {200, 50, 0}};
  track.strip.gain_db = -3.5;
  track.strip.inserts = {
      {fam::CompressorParams{2, {"bass", "pad"}, false}, true},
      {fam::EqParams{}, false}};
  track.strip.automation = {{1, 2, fam::LaneGain{-6}}, {3, 4, fam::LaneInsert{1}},
                            {5, 6, fam::LaneMute{}}};
  s.tracks = {track, fam::Track{"empty", 1, {}, {}}};
  s.master.mute = true;
  s.master.inserts = {{fam::EqParams{80, 1.5}, false}};
  // Small enough that a writer might choose an exponent; the expected text wants 0.000015.
  s.tail_seconds = 0.000015;
  // The quotes and the newline force escapes in the output, and the space inside the name must
  // survive the squeezing done in the round-trip test.
  s.reference = fam::Reference{"ref \"quoted\"\n", 0, 1};
  s.keep = fam::Keep::buses;
  return s;
}

TEST(RoundTrip, PrettyLayoutOfASmallRecord) {
  // Empty lists stay on one line as [], and whole floating-point numbers keep a .0. The unset keep
  // is written as null, but the unset reference is left out altogether.
  EXPECT_EQ(write_json_pretty(small_session()),
            "{\n"
            "  \"name\": \"s\",\n"
            "  \"sample_rate\": 48000,\n"
            "  \"tempo\": 120.0,\n"
            "  \"tracks\": [],\n"
            "  \"master\": {\n"
            "    \"gain_db\": 0.0,\n"
            "    \"mute\": false,\n"
            "    \"inserts\": []\n"
            "  },\n"
            "  \"tail_seconds\": 4.0,\n"
            "  \"keep\": null\n"
            "}");
  EXPECT_EQ(write_json_compact(small_session()),
            "{\"name\":\"s\",\"sample_rate\":48000,\"tempo\":120.0,\"tracks\":[],\"master\":"
            "{\"gain_db\":0.0,\"mute\":false,\"inserts\":[]},\"tail_seconds\":4.0,\"keep\":null}");
  EXPECT_EQ(write_json_reply(small_session()), write_json_compact(small_session()));
}

TEST(RoundTrip, EveryFormReadsBackTheSameRecord) {
  const fam::Session session = full_session();
  const std::string compact = write_json_compact(session);
  // Flattened parts appear inline: gain_db, mute and inserts sit directly in the track, and each
  // insert's type and parameters come before its bypass. The track without clips or automation
  // omits both keys.
  EXPECT_EQ(compact,
            "{\"name\":\"s\",\"sample_rate\":48000,\"tempo\":120.0,\"tracks\":["
            "{\"id\":\"kick\",\"channels\":2,\"clips\":[{\"start\":0,\"length\":100,\"source\":5},"
            "{\"start\":200,\"length\":50,\"source\":0}],\"gain_db\":-3.5,\"mute\":false,"
            "\"inserts\":[{\"type\":\"compressor\",\"ratio\":2.0,\"sidechain\":[\"bass\",\"pad\"],"
            "\"ping\":false,\"bypass\":true},{\"type\":\"eq\",\"low_hz\":100.0,\"mid_q\":0.7,"
            "\"bypass\":false}],\"automation\":[{\"from\":1,\"to\":2,\"kind\":\"gain\",\"db\":-6.0},"
            "{\"from\":3,\"to\":4,\"kind\":\"insert\",\"index\":1},{\"from\":5,\"to\":6,\"kind\":"
            "\"mute\"}]},{\"id\":\"empty\",\"channels\":1,\"gain_db\":0.0,\"mute\":false,"
            "\"inserts\":[]}],\"master\":{\"gain_db\":0.0,\"mute\":true,\"inserts\":[{\"type\":"
            "\"eq\",\"low_hz\":80.0,\"mid_q\":1.5,\"bypass\":false}]},\"tail_seconds\":0.000015,"
            "\"reference\":{\"name\":\"ref \\\"quoted\\\"\\n\",\"offset\":0,\"frames\":1},"
            "\"keep\":\"buses\"}");
  const std::string pretty = write_json_pretty(session);
  std::string squeezed;
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    // A quote opens or closes a string unless a backslash stands right before it. This looks back
    // one character only, so it relies on no string in the session ending in a backslash. The test
    // for i == 0 keeps the look-back inside the text.
    if (c == '"' && (i == 0 || pretty[i - 1] != '\\')) in_string = !in_string;
    // Drops spaces and newlines between tokens only. The closing quote has already cleared
    // in_string, but it is neither of the two and is kept.
    if (!in_string && (c == ' ' || c == '\n')) continue;
    squeezed.push_back(c);
  }
  EXPECT_EQ(squeezed, compact);  // the pretty text differs only in layout

  for (const std::string& text : {compact, pretty}) {
    auto text_read = read_json_text<fam::Session>(text);
    ASSERT_TRUE(text_read.ok()) << text_read.error().text();
    EXPECT_EQ(text_read.value(), session);
    auto body_read = read_json_body<fam::Session>(text);
    ASSERT_TRUE(body_read.ok());
    EXPECT_EQ(body_read.value(), session);
  }
  // The tree sorts its keys, so an insert's type comes after its parameters here. This read
  // therefore also shows that a flattened tag need not come first.
  auto value_read = read_json_value<fam::Session>(to_json_value(session));
  ASSERT_TRUE(value_read.ok()) << value_read.error().text();
  EXPECT_EQ(value_read.value(), session);
}

TEST(RoundTrip, ValueFormSortsKeysWithTheSameOmissions) {
  // Held in a local because track, below, refers into it.
  Value value = to_json_value(full_session());
  std::string keys;
  for (const auto& [key, member] : value.as_object()) keys += key + " ";
  EXPECT_EQ(keys, "keep master name reference sample_rate tail_seconds tempo tracks ");
  const Value& track = value.find("tracks")->as_array()[0];
  keys.clear();
  for (const auto& [key, member] : track.as_object()) keys += key + " ";
  EXPECT_EQ(keys, "automation channels clips gain_db id inserts mute ");
  EXPECT_EQ(write_value_compact(track.find("inserts")->as_array()[0]),
            "{\"bypass\":true,\"ping\":false,\"ratio\":2.0,\"sidechain\":[\"bass\",\"pad\"],"
            "\"type\":\"compressor\"}");
  // Leaving out an empty list means the key is absent, not present with an empty array.
  EXPECT_EQ(value.find("tracks")->as_array()[1].find("clips"), nullptr);
  EXPECT_TRUE(to_json_value(small_session()).find("keep")->is_null());
  EXPECT_EQ(to_json_value(small_session()).find("reference"), nullptr);
}

TEST(RoundTrip, DefaultsAndOmissionsOnReading) {
  // Leaves out tail_seconds and keep, and gives reference as null. The first takes its default of
  // 4.0, and the other two end up unset.
  auto session = read_json_text<fam::Session>(
      "{\"name\":\"n\",\"sample_rate\":1,\"tempo\":120,\"tracks\":[],\"master\":{},"
      "\"reference\":null}");
  ASSERT_TRUE(session.ok()) << session.error().text();
  EXPECT_EQ(session.value().tail_seconds, 4.0);
  EXPECT_FALSE(session.value().reference.has_value());
  EXPECT_EQ(write_json_compact(session.value()),
            "{\"name\":\"n\",\"sample_rate\":1,\"tempo\":120.0,\"tracks\":[],\"master\":"
            "{\"gain_db\":0.0,\"mute\":false,\"inserts\":[]},\"tail_seconds\":4.0,\"keep\":null}");
  // Arrays: the defaulted tail may be left off the end; a master as [].
  auto short_form = read_json_text<fam::Session>("[\"n\",1,120,[],[]]");
  ASSERT_TRUE(short_form.ok()) << short_form.error().text();
  // Five elements cover name to master; tail_seconds, reference and keep are the three left off.
  // The empty array for master gives the same defaults as the empty object did.
  EXPECT_EQ(short_form.value(), session.value());
  // Three elements stop before tracks, which has no default. The position is that of the closing
  // bracket, the eleventh character.
  EXPECT_EQ(outcome(read_json_text<fam::Session>("[\"n\",1,120]")),
            "invalid length 3, expected struct Session with 8 elements at line 1 column 11");
  // null counts as absent only for optional fields.
  EXPECT_EQ(outcome(read_json_text<fam::Session>(
                "{\"name\":\"n\",\"sample_rate\":1,\"tempo\":1,\"tracks\":[],\"master\":{},"
                "\"tail_seconds\":null}")),
            "invalid type: null, expected f64 at line 1 column 81");
}

}  // namespace
}  // namespace sorvani::json
