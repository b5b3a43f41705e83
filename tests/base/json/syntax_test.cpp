// The text reader's syntax and end-of-input errors, their positions and
// categories, the depth budget and the skipping of unknown values.
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "family.h"
#include "support/text_cases.h"

namespace sorvani::json {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// The refusal of a text as the cases write it: the message with its
// position, and (for the value reader) its category.
std::string refusal_line(const ReadError& error) { return error.text() + "\n"; }

std::string category_line(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Syntax: return "syntax\n";
    case ErrorCategory::Eof: return "eof\n";
    case ErrorCategory::Data: return "data\n";
  }
  return "?\n";
}

SORVANI_TEXT_CASES(ValueSyntaxRefusals, "tests/base/json/cases/syntax", [](const TextCase& c) {
  auto result = parse_value(c.text("input"));
  if (result.ok()) return Outputs{{"error", "accepted\n"}};
  return Outputs{{"error", refusal_line(result.error())}, {"category", category_line(result.error().category)}};
});

SORVANI_TEXT_CASES(SkippedValueRefusals, "tests/base/json/cases/skipped", [](const TextCase& c) {
  auto result = read_json_text<fam::Clip>(c.text("input"));
  return Outputs{{"error", result.ok() ? "accepted\n" : refusal_line(result.error())}};
});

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
