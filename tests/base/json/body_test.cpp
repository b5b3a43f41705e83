// Request bodies (paths and categories) and query strings.
#include <gtest/gtest.h>

#include <string>

#include "family.h"
#include "helpers.h"

namespace sorvani::json {
namespace {

struct BodyCase {
  std::string body;
  std::string expected;
  // Checked apart from the text, because it is not obvious from the input: a fourth element for
  // Move, or the number 7 for a word choice, is well-formed JSON and still counts as Syntax.
  ErrorCategory category;
};

// read_json_body puts the place of the failing value in front of the message: keys joined by dots,
// array elements by index in brackets. A missing or repeated field is charged to its record, as
// moves[1]. A record given as an array takes index paths too, so a bad program is moves[0][1].
// Inside a tagged record, a bad tag or malformed JSON still gets its full path, as op.op or
// op.value[0], while a variant field that does not fit gives just op.
TEST(Body, PrefixesThePathOfTheFailingValue) {
  const auto data = ErrorCategory::Data;
  const auto syntax = ErrorCategory::Syntax;
  const auto eof = ErrorCategory::Eof;
  // Rows without a path are about the body as a whole or what follows it. A question mark stands
  // for a key the reader had not yet read. An unknown key such as x still shows in the path,
  // because its value has to be parsed before it can be dropped.
  for (const BodyCase& c : {
           // Columns count from 1, and a wrong value is reported at its last character. Here the
           // list opens at column 10, the first two moves end at 35 and 61, the third starts at
           // 63, and the text given for program closes at 88.
           BodyCase{"{\"moves\":[{\"touch\":\"a\",\"program\":1},{\"touch\":\"b\",\"program\":2},"
                    "{\"touch\":\"c\",\"program\":\"a\"}]}",
                    "moves[2].program: invalid type: string \"a\", expected i32 at line 1 column 88",
                    data},
           BodyCase{"{\"moves\":[{\"touch\":\"a\",\"program\":1},{\"program\":2}]}",
                    "moves[1]: missing field `touch` at line 1 column 49", data},
           BodyCase{"{\"moves\":[{\"touch\":\"a\",\"program\":1,\"touch\":\"b\"}]}",
                    "moves[0]: duplicate field `touch` at line 1 column 42", data},
           BodyCase{"{\"moves\":[{\"touch\":\"a\",\"program\":1,\"level\":\"x\"}]}",
                    "moves[0].level: invalid type: string \"x\", expected f32 at line 1 column 46", data},
           BodyCase{"{\"moves\":[[\"a\",1,null],[\"b\"]]}",
                    "moves[1]: invalid length 1, expected struct Move with 3 elements at line 1 column 28",
                    data},
           BodyCase{"{\"moves\":[[\"a\",\"x\",null]]}",
                    "moves[0][1]: invalid type: string \"x\", expected i32 at line 1 column 18", data},
           BodyCase{"{\"moves\":[[\"a\",1,null,4]]}",
                    "moves[0]: trailing characters at line 1 column 23", syntax},
           BodyCase{"{\"moves\":[],\"slots\":{\"a\":1,\"b\":\"x\"}}",
                    "slots.b: invalid type: string \"x\", expected i32 at line 1 column 34", data},
           BodyCase{"{\"moves\":[],\"keep\":\"most\"}",
                    "keep: unknown variant `most`, expected one of `master`, `buses`, `all` at line 1 "
                    "column 25", data},
           BodyCase{"{\"moves\":[],\"keep\":{\"all\":1}}",
                    "keep.all: invalid type: integer `1`, expected unit at line 1 column 27", data},
           BodyCase{"{\"moves\":[],\"keep\":7}", "keep: expected value at line 1 column 20", syntax},
           // The path stops at a tagged record.
           BodyCase{"{\"moves\":[],\"op\":{\"op\":\"set\",\"target\":\"m\",\"key\":\"k\"}}",
                    "op: missing field `value` at line 1 column 53", data},
           BodyCase{"{\"moves\":[],\"op\":{\"op\":\"insert\",\"target\":\"m\",\"index\":0,"
                    "\"insert\":{\"type\":\"eq\",\"low_hz\":\"x\"}}}",
                    "op: invalid type: string \"x\", expected f64 at line 1 column 92", data},
           BodyCase{"{\"moves\":[],\"op\":{\"op\":9}}",
                    "op.op: invalid type: integer `9`, expected variant identifier at line 1 column 24",
                    data},
           BodyCase{"{\"moves\":[],\"op\":{\"op\":\"set\",\"value\":[}}",
                    "op.value[0]: expected value at line 1 column 39", syntax},
           // Syntax and end-of-input errors name where the reader was.
           BodyCase{"", "EOF while parsing a value at line 1 column 0", eof},
           BodyCase{"{\"moves\":[", "moves: EOF while parsing a list at line 1 column 10", eof},
           BodyCase{"{\"moves\":[{\"touch\":\"a\" \"program\":1}]}",
                    "moves[0].?: expected `,` or `}` at line 1 column 24", syntax},
           BodyCase{"{\"moves\" []}", "moves: expected `:` at line 1 column 10", syntax},
           BodyCase{"{\"moves\":[]} []", "trailing characters at line 1 column 14", syntax},
           BodyCase{"{\"moves\":[],\"x\":[1,]}", "x: expected value at line 1 column 20", syntax},
           BodyCase{"{\"moves\":[]", "EOF while parsing an object at line 1 column 11", eof},
           BodyCase{"{\"keep\":null}", "missing field `moves` at line 1 column 13", data},
           BodyCase{"[]", "invalid length 0, expected struct MovesBody with 4 elements at line 1 column 2",
                    data},
       }) {
    auto result = read_json_body<fam::MovesBody>(c.body);
    ASSERT_FALSE(result.ok()) << c.body;
    EXPECT_EQ(result.error().text(), c.expected) << c.body;
    EXPECT_EQ(result.error().category, c.category) << c.body;
  }
  // The good body uses the less common forms: a word choice given as an object with a null value,
  // a null for an optional record, and no slots at all, which its default allows.
  auto body = read_json_body<fam::MovesBody>(
      "{\"moves\":[{\"touch\":\"a\",\"program\":-1,\"level\":0.5}],\"keep\":{\"all\":null},\"op\":null}");
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(body.value().moves[0].program, -1);
  EXPECT_EQ(body.value().keep, fam::Keep::all);
  // Text reading keeps the bare message.
  EXPECT_EQ(outcome(read_json_text<fam::MovesBody>("{\"moves\":[{\"program\":2}]}")),
            "missing field `touch` at line 1 column 23");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Query, ConvertsTextsToFieldTypes) {
  // A plus sign is taken even for an unsigned number, floats may have an exponent or start with a
  // dot, -128 is the lowest value shift can hold, and the unknown key other is passed over.
  auto query = read_query<fam::Query>(Pairs{{"rev", "+7"}, {"name", "a b"}, {"level", "-1.5e1"},
                                            {"full", "true"}, {"keep", "buses"}, {"shift", "-128"},
                                            {"other", "x"}, {"gain", ".5"}});
  ASSERT_TRUE(query.ok()) << query.error().message;
  const fam::Query& q = query.value();
  EXPECT_EQ(q.name, "a b");
  EXPECT_EQ(q.rev, 7u);
  EXPECT_EQ(q.level, -15.0);
  EXPECT_TRUE(q.full);
  EXPECT_EQ(q.keep, fam::Keep::buses);
  EXPECT_EQ(q.shift, -128);
  EXPECT_EQ(q.gain, 0.5f);

  auto minimal = read_query<fam::Query>(Pairs{{"name", "n"}, {"rev", "0"}});
  ASSERT_TRUE(minimal.ok());
  EXPECT_FALSE(minimal.value().level.has_value());
  EXPECT_FALSE(minimal.value().full);
}

TEST(Query, RefusesWithTheConversionMessages) {
  struct Case {
    std::string key, text, expected;
  };
  // Digits are taken from left to right, so 99999999999x is called too large before its x is
  // reached. 4294967296 is one more than 32 unsigned bits hold. For the unsigned rev a minus sign
  // is an invalid digit, while the signed shift tells too small from too large.
  for (const Case& c : {
           Case{"rev", "", "cannot parse integer from empty string"},
           Case{"rev", "x1", "invalid digit found in string"},
           Case{"rev", "-1", "invalid digit found in string"},
           Case{"rev", "1.0", "invalid digit found in string"},
           Case{"rev", "4294967296", "number too large to fit in target type"},
           Case{"rev", "99999999999x", "number too large to fit in target type"},
           Case{"shift", "-129", "number too small to fit in target type"},
           Case{"shift", "128", "number too large to fit in target type"},
           Case{"shift", "-", "invalid digit found in string"},
           Case{"level", "", "cannot parse float from empty string"},
           Case{"level", "abc", "invalid float literal"},
           Case{"level", ".", "invalid float literal"},
           Case{"level", "1e", "invalid float literal"},
           Case{"level", " 1", "invalid float literal"},
           Case{"full", "yes", "provided string was not `true` or `false`"},
           Case{"full", "True", "provided string was not `true` or `false`"},
           Case{"keep", "none", "unknown variant `none`, expected one of `master`, `buses`, `all`"},
           Case{"name", "dup", "duplicate field `name`"},
       }) {
    Pairs pairs{{"name", "n"}};
    // rev is added only when the row does not test it; otherwise it would be repeated and the
    // duplicate message would hide the conversion one. The name row relies on just such a repeat.
    if (c.key != "rev") pairs.emplace_back("rev", "1");
    pairs.emplace_back(c.key, c.text);
    auto result = read_query<fam::Query>(pairs);
    ASSERT_FALSE(result.ok()) << c.key << "=" << c.text;
    EXPECT_EQ(result.error().message, c.expected) << c.key << "=" << c.text;
    // Pairs carry no text position, so the line stays 0.
    EXPECT_EQ(result.error().line, 0u);
  }
  EXPECT_EQ(read_query<fam::Query>(Pairs{{"rev", "1"}}).error().message, "missing field `name`");
  // Query floats allow more than JSON numbers do: infinity and NaN have words, and 1e999 is
  // accepted, where a JSON number such as 1e400 is out of range.
  for (const char* text : {"inf", "-Infinity", "NaN", "1e999", "5.", "1E+2"}) {
    EXPECT_TRUE(read_query<fam::Query>(Pairs{{"name", "n"}, {"rev", "1"}, {"level", text}}).ok())
        << text;
  }
}

}  // namespace
}  // namespace sorvani::json
