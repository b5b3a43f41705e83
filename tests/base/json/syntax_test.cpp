// The text reader's syntax and end-of-input errors, their positions and
// categories, the depth budget and the skipping of unknown values.
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "family.h"

namespace sorvani::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string expected;  // the error's text with its position
  ErrorCategory category;
};

class ValueSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ValueSyntax, RefusesWithMessageAndPosition) {
  const SyntaxCase& c = GetParam();
  auto result = parse_value(c.text);
  ASSERT_FALSE(result.ok()) << c.text;
  EXPECT_EQ(result.error().text(), c.expected) << c.text;
  EXPECT_EQ(result.error().category, c.category) << c.text;
}

constexpr auto kEof = ErrorCategory::Eof;
constexpr auto kSyntax = ErrorCategory::Syntax;

INSTANTIATE_TEST_SUITE_P(Table, ValueSyntax, testing::Values(
    SyntaxCase{"", "EOF while parsing a value at line 1 column 0", kEof},
    SyntaxCase{"  \n  ", "EOF while parsing a value at line 2 column 2", kEof},
    SyntaxCase{"x", "expected value at line 1 column 1", kSyntax},
    SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4", kEof},
    SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6", kEof},
    SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4", kEof},
    SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3", kEof},
    SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7", kEof},
    SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3", kEof},
    SyntaxCase{"-", "EOF while parsing a value at line 1 column 1", kEof},
    SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2", kEof},
    SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3", kEof},
    SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6", kSyntax},
    SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4", kSyntax},
    SyntaxCase{"[\n1,\n2}", "expected `,` or `]` at line 3 column 2", kSyntax},
    SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", kSyntax},
    SyntaxCase{"trux", "expected ident at line 1 column 4", kSyntax},
    SyntaxCase{"nulL", "expected ident at line 1 column 4", kSyntax},
    SyntaxCase{"{\"a\":}", "expected value at line 1 column 6", kSyntax},
    SyntaxCase{"[\"a\\x\"]", "invalid escape at line 1 column 5", kSyntax},
    SyntaxCase{"\"\\u12x4\"", "invalid escape at line 1 column 7", kSyntax},
    SyntaxCase{"\"\\u12\"", "EOF while parsing a string at line 1 column 6", kEof},
    SyntaxCase{"01", "invalid number at line 1 column 2", kSyntax},
    SyntaxCase{"-x", "invalid number at line 1 column 2", kSyntax},
    SyntaxCase{"1.x", "invalid number at line 1 column 3", kSyntax},
    SyntaxCase{"1ex", "invalid number at line 1 column 3", kSyntax},
    SyntaxCase{"1e400", "number out of range at line 1 column 5", kSyntax},
    SyntaxCase{"[-2.5e309]", "number out of range at line 1 column 9", kSyntax},
    SyntaxCase{"1e99999999999", "number out of range at line 1 column 12", kSyntax},
    SyntaxCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8", kSyntax},
    SyntaxCase{"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9", kSyntax},
    SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", kSyntax},
    SyntaxCase{"\"\\ud800\\u0041\"",
               "lone leading surrogate in hex escape at line 1 column 13", kSyntax},
    SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3", kSyntax},
    SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5", kSyntax},
    SyntaxCase{"\"a\x01\"",
               "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
               "column 3", kSyntax},
    SyntaxCase{"{1:2}", "key must be a string at line 1 column 2", kSyntax},
    SyntaxCase{"{,}", "key must be a string at line 1 column 2", kSyntax},
    SyntaxCase{"[1,]", "trailing comma at line 1 column 4", kSyntax},
    SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8", kSyntax},
    SyntaxCase{"[1] x", "trailing characters at line 1 column 5", kSyntax},
    SyntaxCase{"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3", kSyntax},
    SyntaxCase{"1 2", "trailing characters at line 1 column 3", kSyntax}));

TEST(ValueSyntax, AcceptsEscapesSurrogatePairsAndNumbers) {
  auto result = parse_value(
      "{\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfb5\",\"n\":[0,-0,-7,1.5e3,"
      "18446744073709551615,18446744073709551616,-9223372036854775808,"
      "-9223372036854775809,1e-400]}");
  ASSERT_TRUE(result.ok()) << result.error().text();
  const Value& v = result.value();
  EXPECT_EQ(v.find("s")->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x8e\xb5");
  const auto& n = v.find("n")->as_array();
  EXPECT_EQ(n[0], Value(0u));
  EXPECT_EQ(n[1].kind(), Value::Kind::Float);  // -0 is a float
  EXPECT_TRUE(std::signbit(n[1].as_float()));
  EXPECT_EQ(n[2], Value(-7));
  EXPECT_EQ(n[3], Value(1500.0));
  EXPECT_EQ(n[4], Value(18446744073709551615ull));
  EXPECT_EQ(n[5], Value(18446744073709551616.0));
  EXPECT_EQ(n[6], Value(std::int64_t{INT64_MIN}));
  EXPECT_EQ(n[7].kind(), Value::Kind::Float);
  EXPECT_EQ(n[8], Value(0.0));
}

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DepthBudget, AllowsOneHundredTwentySevenLevelsAndRefusesTheNext) {
  EXPECT_TRUE(parse_value(nested(127)).ok());
  auto refused = parse_value(nested(128));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(refused.error().category, ErrorCategory::Syntax);
  // Objects count as well, mixed with arrays.
  std::string objects;
  for (int i = 0; i < 64; ++i) objects += "{\"a\":[";
  auto mixed = parse_value(objects);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message, "recursion limit exceeded");

  // Inside records the record's own brackets count, and so do members
  // that are buffered for a flattened part.
  EXPECT_TRUE(read_json_text<fam::Kinds>("{\"any\":" + nested(126) + "}").ok());
  EXPECT_EQ(read_json_text<fam::Kinds>("{\"any\":" + nested(127) + "}").error().text(),
            "recursion limit exceeded at line 1 column 134");
  EXPECT_TRUE(read_json_text<fam::Track>("{\"id\":\"a\",\"channels\":1,\"x\":" + nested(126) + "}").ok());
  EXPECT_EQ(read_json_text<fam::Track>("{\"id\":\"a\",\"channels\":1,\"x\":" + nested(127) + "}")
                .error().message,
            "recursion limit exceeded");
}

TEST(SkippedValues, HaveNoDepthLimitButMustBeWellFormed) {
  std::string deep = "{\"start\":1,\"length\":2,\"x\":" + nested(200) + "}";
  EXPECT_TRUE(read_json_text<fam::Clip>(deep).ok());

  // A hostile run of brackets fails at its end instead of overflowing.
  std::string hostile(10 * 1024 * 1024, '[');
  auto refused = read_json_text<fam::Clip>("{\"x\":" + hostile);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "EOF while parsing a list");

  struct Case {
    std::string skipped;
    std::string expected;
  };
  // The skipper reports a comma before a closing bracket as a missing value
  // or key, as it does not know what should have followed.
  for (const Case& c : {
           Case{"[1,]", "expected value at line 1 column 9"},
           Case{"{\"a\":1,}", "key must be a string at line 1 column 13"},
           Case{"[1 2]", "expected `,` or `]` at line 1 column 9"},
           Case{"{\"a\" 1}", "expected `:` at line 1 column 11"},
           Case{"-", "invalid number at line 1 column 7"},
           Case{"1.", "invalid number at line 1 column 8"},
           Case{"\"\\q\"", "invalid escape at line 1 column 8"},
           Case{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a "
                             "string at line 1 column 7"},
           Case{"[", "expected value at line 1 column 7"},
           Case{"{\"a\"", "expected `:` at line 1 column 10"},
           Case{"nope", "expected ident at line 1 column 7"},
       }) {
    auto result = read_json_text<fam::Clip>("{\"x\":" + c.skipped + "}");
    ASSERT_FALSE(result.ok()) << c.skipped;
    EXPECT_EQ(result.error().text(), c.expected) << c.skipped;
  }
  // Skipped values are not judged beyond their form: huge numbers, lone
  // surrogates and stray bytes pass.
  EXPECT_TRUE(read_json_text<fam::Clip>(
                  "{\"start\":1,\"length\":2,\"x\":[1e999,\"\\udc00\",\"\xff\"]}")
                  .ok());
}

TEST(Utf8, ByteReaderRefusesInvalidStringsItReads) {
  auto result = read_json_bytes<fam::Reference>("{\"name\":\"a\xc0\xaf\",\"frames\":1}");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "invalid unicode code point at line 1 column 13");
  EXPECT_TRUE(read_json_bytes<fam::Reference>("{\"name\":\"\xe2\x82\xac\",\"frames\":1}").ok());
}

}  // namespace
}  // namespace sorvani::json
