#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/cli/values.h"

namespace sorvani::cli {
namespace {

struct ReadCase {
  ValueKind kind;
  std::string raw;
  bool accepted;
  std::string reason;  // refusal reason, or the shown value for other kinds
};

Arg arg_of(ValueKind kind) {
  Arg arg = option("value", kind);
  if (kind == ValueKind::Choice) arg.possible_values = {{"file", "a"}, {"dir", "b"}};
  return arg;
}

TEST(ReadValue, NumbersFollowTheStandardReadingRules) {
  const ReadCase cases[] = {
      {ValueKind::U16, "0", true, ""},
      {ValueKind::U16, "65535", true, ""},
      {ValueKind::U16, "+80", true, ""},
      {ValueKind::U16, "65536", false, "65536 is not in 0..=65535"},
      {ValueKind::U16, "+65536", false, "65536 is not in 0..=65535"},
      {ValueKind::U16, "-1", false, "-1 is not in 0..=65535"},
      {ValueKind::U16, "", false, "cannot parse integer from empty string"},
      {ValueKind::U16, "12a", false, "invalid digit found in string"},
      {ValueKind::U16, "+", false, "invalid digit found in string"},
      {ValueKind::U16, " 1", false, "invalid digit found in string"},
      {ValueKind::U16, "99999999999999999999", false, "number too large to fit in target type"},
      {ValueKind::U16, "-99999999999999999999", false, "number too small to fit in target type"},
      {ValueKind::U64, "18446744073709551615", true, ""},
      {ValueKind::U64, "+5", true, ""},
      {ValueKind::U64, "18446744073709551616", false, "number too large to fit in target type"},
      {ValueKind::U64, "-1", false, "invalid digit found in string"},
      {ValueKind::U64, "1e3", false, "invalid digit found in string"},
      {ValueKind::U64, "1.5", false, "invalid digit found in string"},
      {ValueKind::U64, "1_000", false, "invalid digit found in string"},
      {ValueKind::U64, "", false, "cannot parse integer from empty string"},
      // Reading stops at the first problem from the left.
      {ValueKind::U64, "99999999999999999999x", false, "number too large to fit in target type"},
      {ValueKind::F64, "0.001", true, ""},
      {ValueKind::F64, "1e-3", true, ""},
      {ValueKind::F64, ".5", true, ""},
      {ValueKind::F64, "5.", true, ""},
      {ValueKind::F64, "-1", true, ""},
      {ValueKind::F64, "+2.5E+2", true, ""},
      {ValueKind::F64, "NaN", true, ""},
      {ValueKind::F64, "-Infinity", true, ""},
      {ValueKind::F64, "1e400", true, ""},
      {ValueKind::F64, "", false, "cannot parse float from empty string"},
      {ValueKind::F64, ".", false, "invalid float literal"},
      {ValueKind::F64, "1e", false, "invalid float literal"},
      {ValueKind::F64, "0x10", false, "invalid float literal"},
      {ValueKind::F64, "1,5", false, "invalid float literal"},
      {ValueKind::F64, " 1", false, "invalid float literal"},
      {ValueKind::F64, "infinite", false, "invalid float literal"},
      {ValueKind::Finite, "0.99", true, ""},
      {ValueKind::Finite, "-1e-300", true, ""},
      {ValueKind::Finite, "nan", false, "the value must be a finite number"},
      {ValueKind::Finite, "-inf", false, "the value must be a finite number"},
      {ValueKind::Finite, "Infinity", false, "the value must be a finite number"},
      {ValueKind::Finite, "1e400", false, "the value must be a finite number"},
      {ValueKind::Finite, "high", false, "invalid float literal"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.raw);
    auto read = read_value(arg_of(c.kind), c.raw);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<Value>(read));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ValueError>(read));
    const ValueError& error = std::get<ValueError>(read);
    EXPECT_EQ(error.kind, ValueError::Kind::Invalid);
    EXPECT_EQ(error.reason, c.reason);
  }
}

TEST(ReadValue, NumbersKeepTheirValue) {
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::U16), "+080")).integer, 80u);
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::U64), "18446744073709551615")).integer,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::F64), "1e-2")).real, 0.01);
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::F64), "1e400")).real,
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(std::get<Value>(read_value(arg_of(ValueKind::F64), "nan")).real));
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::F64), "-1")).real, -1.0);
}

TEST(ReadValue, TextsPathsAndChoices) {
  const std::string bad_utf8 = "a\xff";
  struct Case {
    ValueKind kind;
    std::string raw;
    std::optional<ValueError::Kind> refusal;
  } cases[] = {
      {ValueKind::Text, "", std::nullopt},
      {ValueKind::Text, "two words", std::nullopt},
      {ValueKind::Text, "caf\xc3\xa9", std::nullopt},
      {ValueKind::Text, bad_utf8, ValueError::Kind::InvalidUtf8},
      {ValueKind::Text, "\xed\xa0\x80", ValueError::Kind::InvalidUtf8},  // a lone surrogate
      {ValueKind::Path, bad_utf8, std::nullopt},
      {ValueKind::Path, "", ValueError::Kind::Missing},
      {ValueKind::OsText, "", std::nullopt},
      {ValueKind::OsText, bad_utf8, std::nullopt},
      {ValueKind::Choice, "dir", std::nullopt},
      {ValueKind::Choice, "DIR", ValueError::Kind::NotPossible},
      {ValueKind::Choice, "", ValueError::Kind::Missing},
      {ValueKind::Choice, bad_utf8, ValueError::Kind::NotPossible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto read = read_value(arg_of(c.kind), c.raw);
    if (!c.refusal) {
      ASSERT_TRUE(std::holds_alternative<Value>(read));
      EXPECT_EQ(std::get<Value>(read).text, c.raw);
    } else {
      ASSERT_TRUE(std::holds_alternative<ValueError>(read));
      EXPECT_EQ(std::get<ValueError>(read).kind, *c.refusal);
    }
  }
  EXPECT_EQ(std::get<Value>(read_value(arg_of(ValueKind::Choice), "dir")).choice, 1u);
}

}  // namespace
}  // namespace sorvani::cli
