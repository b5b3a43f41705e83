// The extractors with the studio's JSON reader, end to end over a socket.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/http/router.h"
#include "base/json/body.h"
#include "harness.h"

namespace sorvani::http::testing {
namespace {

struct Move {
  std::string touch;
  // The width shows in the refusal of a wrong value: "expected i32".
  std::int32_t program = 0;
};
struct Take {
  std::vector<Move> moves;
};
struct TokenQuery {
  std::string token;
};

}  // namespace
}  // namespace sorvani::http::testing

namespace sorvani::json {
// These specializations must stand in the reader's own namespace and ahead of the router below,
// whose calls to the reader instantiate them; hence the test's namespace is closed and reopened
// around them. Each ties a key in the input to the member it fills.
template <>
struct Record<http::testing::Move> {
  static constexpr std::string_view name = "Move";
  static constexpr auto fields = std::tuple{field("touch", &http::testing::Move::touch),
                                            field("program", &http::testing::Move::program)};
};
template <>
struct Record<http::testing::Take> {
  static constexpr std::string_view name = "Take";
  static constexpr auto fields = std::tuple{field("moves", &http::testing::Take::moves)};
};
template <>
struct Record<http::testing::TokenQuery> {
  static constexpr std::string_view name = "TokenQuery";
  static constexpr auto fields = std::tuple{field("token", &http::testing::TokenQuery::token)};
};
}  // namespace sorvani::json

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;

// POST /take answers with the number of moves, so a 200 shows that the body became a Take. GET /ws
// is a plain route here, with no upgrade: it echoes the token after decoding.
Router take_router() {
  Router router;
  router.post("/take", json_endpoint<Take>(
                           [](std::string_view body) { return json::read_json_body<Take>(body); },
                           [](Request&, Take take) -> awaitable<Response> {
                             co_return text_reply(200, std::to_string(take.moves.size()) + " moves");
                           }));
  router.get("/ws", [](Request& req) -> awaitable<Response> {
    auto query = extract_query<TokenQuery>(req, [](const QueryPairs& pairs) {
      return json::read_query<TokenQuery>(pairs);
    });
    // A refusal is itself the reply, and leaving here keeps value() from being called on a failed
    // query.
    if (!query.ok()) co_return std::move(query).refusal();
    co_return text_reply(200, "token " + query.value().token);
  });
  return router;
}

// The length is taken from the body itself, so an empty or cut-off JSON text is still a complete
// HTTP request and reaches the reader instead of stalling the connection.
std::string post_take(std::string_view body) {
  return "POST /take HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST(HttpJsonBodyWithStudioReader, StatusesAndTextsFollowTheReadersCategories) {
  Harness h(take_router());
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // JSON that parses but does not fit Take gives 422; text that is not one whole JSON value gives
  // 400. Columns count from 1 and point at the last character read: in the first case the opening
  // takes 10, two moves with their commas 26 each, and the third runs 26 more to the closing quote
  // of "a", so 10 + 52 + 26 = 88. The empty body has read nothing, hence column 0.
  const Case cases[] = {
      {R"({"moves":[{"touch":"a","program":1},{"touch":"b","program":2},)"
       R"({"touch":"c","program":"a"}]})",
       422,
       "Failed to deserialize the JSON body into the target type: moves[2].program: invalid "
       "type: string \"a\", expected i32 at line 1 column 88"},
      {R"({"moves":[{"program":2}]})", 422,
       "Failed to deserialize the JSON body into the target type: moves[0]: missing field "
       "`touch` at line 1 column 23"},
      {"", 400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"moves":[)", 400,
       "Failed to parse the request body as JSON: moves: EOF while parsing a list at line 1 "
       "column 10"},
      {R"({"moves":[]} x)", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {R"({"moves":[{"touch":"a","program":1}]})", 200, "1 moves"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Reply r = request(h.port(), post_take(c.body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
  }
}

TEST(HttpQueryWithStudioReader, MissingOrRepeatedKeyIsRefused) {
  Harness h(take_router());
  struct Case {
    std::string target;
    int status;
    std::string text;
  };
  // A repeated key is refused even when both values agree, while an unknown one such as x is
  // ignored. In the last case %20 and + both decode to a space, giving " a b", so the reply has
  // two spaces after "token".
  const Case cases[] = {
      {"/ws", 400, "Failed to deserialize query string: missing field `token`"},
      {"/ws?token=a&token=a", 400, "Failed to deserialize query string: duplicate field `token`"},
      {"/ws?token=%20a+b&x=1", 200, "token  a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = request(h.port(), "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
  }
}

}  // namespace
}  // namespace sorvani::http::testing
