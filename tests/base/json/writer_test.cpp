// Number text, string escapes, the pretty and compact layouts and the
// value tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/number_text.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "family.h"

namespace sorvani::json {
namespace {

TEST(NumberText, LaysOutShortestDigitsOfEachWidth) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {
           Case{120.0, "120.0"}, Case{-0.0, "-0.0"}, Case{0.0, "0.0"},
           Case{1e16, "1e16"}, Case{1.5e-6, "1.5e-6"}, Case{0.000015, "0.000015"},
           Case{1e15, "1000000000000000.0"}, Case{2.5e20, "2.5e20"},
           Case{0.1, "0.1"}, Case{1.5, "1.5"}, Case{123.456, "123.456"},
           Case{1e300, "1e300"}, Case{-1e-7, "-1e-7"}, Case{0.0001, "0.0001"},
           Case{0.00001, "0.00001"}, Case{1234567890123456.7, "1234567890123456.8"},
           Case{12345678901234567.0, "1.2345678901234568e16"},
           Case{5e-324, "5e-324"}, Case{1.7976931348623157e308, "1.7976931348623157e308"},
       }) {
    EXPECT_EQ(f64_text(c.value), c.text);
  }
  EXPECT_EQ(f32_text(0.1f), "0.1");
  EXPECT_EQ(f32_text(16777216.0f), "16777216.0");
  EXPECT_EQ(f32_text(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(f32_text(1e-7f), "1e-7");
}

TEST(NumberText, PlainFormForMessages) {
  struct Case {
    double value;
    std::string text;
  };
  for (const Case& c : {
           Case{0.001, "0.001"}, Case{0.8, "0.8"}, Case{20000, "20000"}, Case{1e-7, "0.0000001"},
           Case{-0.0, "-0"}, Case{0.0, "0"}, Case{-1.5, "-1.5"}, Case{1e21, "1000000000000000000000"},
           Case{123.456, "123.456"}, Case{5e-324, "0." + std::string(323, '0') + "5"},
           Case{NAN, "NaN"}, Case{INFINITY, "inf"}, Case{-INFINITY, "-inf"},
       }) {
    EXPECT_EQ(plain_number_text(c.value), c.text);
  }
}

TEST(NumberText, FloatsInTextAndValueForms) {
  fam::Kinds kinds;
  kinds.f32 = 0.1f;
  kinds.any = Value(0.1);
  std::string text = write_json_compact(kinds);
  EXPECT_NE(text.find("\"f32\":0.1,"), std::string::npos) << text;
  // A value widens the float first.
  Value value = to_json_value(kinds);
  EXPECT_EQ(write_value_compact(*value.find("f32")), "0.10000000149011612");
  EXPECT_EQ(write_value_compact(*value.find("any")), "0.1");
  // Non-finite numbers have no JSON form: null in every writer.
  kinds.f32 = std::numeric_limits<float>::infinity();
  kinds.xyz = {std::nanf(""), 1.0f, -2.5f};
  text = write_json_compact(kinds);
  EXPECT_NE(text.find("\"f32\":null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"xyz\":[null,1.0,-2.5]"), std::string::npos) << text;
  EXPECT_TRUE(to_json_value(kinds).find("f32")->is_null());
  EXPECT_TRUE(Value(std::nan("")).is_null());
}

TEST(FoundText, DescribesEachKindOfValue) {
  EXPECT_EQ(found_float(4.0), "floating point `4.0`");
  EXPECT_EQ(found_float(1e300), "floating point `1e300`");
  EXPECT_EQ(found_float(1.5), "floating point `1.5`");
  EXPECT_EQ(found_string("a\"b\\c\nd\te\x01" "f\x7f\xc3\xa9"),
            "string \"a\\\"b\\\\c\\nd\\te\\u{1}f\\u{7f}\xc3\xa9\"");
  // Characters that do not show are escaped; a combining mark only when it
  // opens the text.
  EXPECT_EQ(found_string("\xc2\xa0|\xe2\x80\x8b|\xe2\x80\xa8|\xef\xbb\xbf|a\xcc\x81|\xf0\x9f\x8e\xb5"),
            "string \"\\u{a0}|\\u{200b}|\\u{2028}|\\u{feff}|a\xcc\x81|\xf0\x9f\x8e\xb5\"");
  EXPECT_EQ(found_string("\xcc\x81" "a"), "string \"\\u{301}a\"");
  EXPECT_EQ(found_text(Value()), "null");
  EXPECT_EQ(found_text(Value(true)), "boolean `true`");
  EXPECT_EQ(found_text(Value(-3)), "integer `-3`");
  EXPECT_EQ(found_text(Value(Value::Array{})), "sequence");
  EXPECT_EQ(found_text(Value(Value::Object{})), "map");
}

TEST(Writer, EscapesStringsLikeTheReaderExpects) {
  using namespace std::string_literals;
  const std::string kRaw = "q\"b\\n\nr\rt\tb\bf\fz\x1f\x7f\0\xc3\xa9"s;
  std::string out;
  append_quoted(out, kRaw);
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\fz\\u001f\x7f\\u0000\xc3\xa9\"");
  auto back = parse_value(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().as_string(), kRaw);
}

// A path or query from outside may hold bytes that are not UTF-8; what is
// written is always JSON a reader takes, one U+FFFD per ill-formed part.
TEST(Writer, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"gone\xff", "\"gone\xEF\xBF\xBD\""},
      {"a\xc3", "\"a\xEF\xBF\xBD\""},                          // cut short
      {"\xe2\x82\"x", "\"\xEF\xBF\xBD\\\"x\""},                 // cut by a quote
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"ok \xc3\xa9", "\"ok \xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_quoted(out, c.raw);
    EXPECT_EQ(out, c.written);
    EXPECT_TRUE(parse_value(out).ok()) << out;
  }
  EXPECT_EQ(write_value_compact(Value(Value::Object{{"k\xff", Value("v\xfe")}})),
            "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
}

TEST(Writer, PrettyAndCompactLayouts) {
  auto parsed = parse_value(R"({"b":[1,{"x":[]},{}],"a":{"c":null,"d":[true]},"e":"s"})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(write_value_compact(parsed.value()),
            R"({"a":{"c":null,"d":[true]},"b":[1,{"x":[]},{}],"e":"s"})");
  EXPECT_EQ(write_value_pretty(parsed.value()),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": null,\n"
            "    \"d\": [\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"e\": \"s\"\n"
            "}");
  EXPECT_EQ(write_value_pretty(Value::array()), "[]");
  EXPECT_EQ(write_value_pretty(Value(-12)), "-12");
}

TEST(ValueTree, KeepsKeysInByteOrderAndTheLastOfARepeatedKey) {
  auto parsed = parse_value(R"({"b":1,"B":2,"a":3,"\u00e9":4,"b":5})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(write_value_compact(parsed.value()), "{\"B\":2,\"a\":3,\"b\":5,\"\xc3\xa9\":4}");
  Value built;
  built["z"] = 1;
  built["a"]["n"] = "x";
  built["m"].push_back(Value(1.5));
  EXPECT_EQ(write_value_compact(built), R"({"a":{"n":"x"},"m":[1.5],"z":1})");
  Value scalar(5);
  scalar["k"] = true;  // a scalar turns into an object, not a hidden one
  EXPECT_EQ(write_value_compact(scalar), R"({"k":true})");
  scalar.push_back(Value());
  EXPECT_EQ(write_value_compact(scalar), "[null]");
}

TEST(ValueTree, EqualityComparesKindAndContents) {
  EXPECT_EQ(parse_value("[1,-1,1.0,\"a\",null,{\"k\":[]}]").value(),
            parse_value("[1, -1, 1.0, \"a\", null, {\"k\": []}]").value());
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1u), Value(-1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(parse_value("{\"a\":1}").value(), parse_value("{\"a\":1,\"b\":1}").value());
  EXPECT_EQ(Value(5), Value(5u));  // a non-negative signed number is unsigned
}

}  // namespace
}  // namespace sorvani::json
