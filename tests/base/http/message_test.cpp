/*
 * Checks the message layer without a socket: decoding queries and percent escapes, matching header
 * names, judging content types and building error replies. The tests call the functions directly
 * and compare whole values, so the exact reply texts are part of what is fixed here. Two shapes of
 * failure are kept apart: error_reply and json_error give a JSON object, while a failed json_reply
 * or query extraction gives the bare message as text.
 */
#include <gtest/gtest.h>

#include "base/http/extract.h"
#include "base/http/message.h"

namespace sorvani::http {
namespace {

TEST(HttpQueryString, PairsAreFormDecodedInOrder) {
  // Splitting comes before decoding, so the %26 in "x%26y" becomes "&" without starting a new
  // pair. The empty piece in "&&" is dropped, a repeated "a" stays a second pair, and "e==x"
  // splits at its first "=" only.
  const QueryPairs expected{{"a", "1 2"}, {"b c", "x&y"}, {"flag", ""}, {"a", "%zz"}, {"e", "=x"}};
  EXPECT_EQ(parse_query("a=1+2&b%20c=x%26y&&flag&a=%zz&e==x"), expected);
  EXPECT_TRUE(parse_query("").empty());
}

TEST(HttpPercentDecode, EscapesDecodeAndMalformedOnesStay) {
  struct Case {
    std::string in, out;
  };
  // Unlike the query parser, this decoder leaves "+" alone. An escape that is cut short ("%4") or
  // not hexadecimal ("%g1x") is passed through unchanged instead of failing.
  const Case cases[] = {
      {"a%20b", "a b"}, {"a+b", "a+b"}, {"%2e%2E", ".."},
      {"100%", "100%"}, {"%4", "%4"},   {"%g1x", "%g1x"}, {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(HttpJsonError, MessageIsEscaped) {
  const Response r = json_error(409, "a \"b\" \\ c\n\x01 \xC3\xA9");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"a \"b\" \\ c\n\u0001 )" "\xC3\xA9\"}");
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
}

TEST(HttpErrorReply, EachKindHasOneStatus) {
  struct Case {
    ErrorKind kind;
    int status;
  };
  const Case cases[] = {
      {ErrorKind::bad_request, 400}, {ErrorKind::not_found, 404}, {ErrorKind::conflict, 409},
      {ErrorKind::too_large, 413},   {ErrorKind::refused, 422},   {ErrorKind::internal, 500},
      {ErrorKind::unspecified, 500},
  };
  for (const auto& c : cases) {
    const Response r = error_reply(fail(c.kind, "no \"x\""));
    EXPECT_EQ(r.status, c.status) << int(c.kind);
    EXPECT_EQ(r.body, R"({"error":"no \"x\""})");
  }
}

TEST(HttpJsonReply, WriterFailureBecomes500WithItsMessage) {
  const Response ok = json_reply(Result<std::string>(std::string("[1]")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "[1]");
  // A failure made without a kind still ends as 500.
  const Response failed = json_reply(Result<std::string>(fail("number is not finite")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "number is not finite");
  EXPECT_EQ(failed.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(HttpJsonContentType, ApplicationJsonAndJsonSuffixOnly) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"application/problem+json", true},
      {" application/json ;x=y", true},
      {"application/+json", false},
      {"text/json", false},
      {"text/plain+json", false},
      {"application/jsonp", false},
      {"application/x-www-form-urlencoded", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    Headers h;
    // A missing header and an empty value are separate cases; both must count as not JSON.
    if (c.value) h.add("Content-Type", *c.value);
    EXPECT_EQ(has_json_content_type(h), c.json) << c.value.value_or("<none>");
  }
}

TEST(HttpHeaders, NamesMatchWithoutCaseAndKeepOrder) {
  Headers h;
  h.add("Vary", "a");
  h.add("vary", "b");
  h.add("X-One", "1");
  EXPECT_EQ(h.get("VARY"), "a");
  EXPECT_EQ(h.get_all("Vary"), (std::vector<std::string_view>{"a", "b"}));
  // Replaces every entry whose name matches without regard to case, so both "Vary" and "vary" give
  // way to one value.
  h.set("VARY", "c");
  EXPECT_EQ(h.get_all("vary"), (std::vector<std::string_view>{"c"}));
  EXPECT_FALSE(h.contains("X-Two"));
}

struct Query {
  int n = 0;
};

TEST(HttpQueryExtractor, ReaderErrorsBecome400) {
  Request req;
  req.query = parse_query("n=x");
  auto reader = [](const QueryPairs& pairs) -> json::ReadResult<Query> {
    if (pairs.size() == 1 && pairs[0].second == "7") return Query{7};
    return json::ReadError{"n: invalid digit found in string", 0, 0, json::ErrorCategory::Data};
  };
  auto refused = extract_query<Query>(req, reader);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.refusal().status, 400);
  EXPECT_EQ(refused.refusal().body,
            "Failed to deserialize query string: n: invalid digit found in string");
  req.query = parse_query("n=7");
  auto read = extract_query<Query>(req, reader);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().n, 7);
}

}  // namespace
}  // namespace sorvani::http
