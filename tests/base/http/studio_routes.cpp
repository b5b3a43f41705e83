/*
 * Builds two routers with fixed, recognisable replies and merges them, so tests can tell which
 * handler, token check or error form answered a request. The handlers hold no state and echo back
 * what they were given. JSON routes pass the body through read_echo first, and its result decides
 * between echo_body and an error reply. Each router brings its own token check with its own 401
 * body.
 */
#include "studio_routes.h"

#include <stdexcept>

#include "base/http/token.h"

namespace sorvani::http::testing {
namespace {

using boost::asio::awaitable;

awaitable<Response> status_handler(Request&) {
  co_return json_reply("{\"state\":\"ready\"}");
}

awaitable<Response> file_handler(Request& r) {
  co_return text_reply(200, std::string(method_name(r.method)) + " file");
}

awaitable<Response> boom_handler(Request&) {
  throw std::runtime_error("the handler broke");
  // Never reached, but a co_return is what makes this function a coroutine. Without it the throw
  // would happen in the plain call and not while the handler is awaited.
  co_return empty_reply(200);
}

awaitable<Response> echo_body(Request&, Echo echo) {
  co_return text_reply(200, "read " + echo.text);
}

awaitable<Response> bounce_handler(Request& r) {
  co_return text_reply(200, std::string(r.param("rev")) + "|" +
                                std::string(r.param("file")));
}

awaitable<Response> static_handler(Request& r) {
  std::string text(r.param("path"));
  for (const auto& [k, v] : r.query) text += "|" + k + "=" + v;
  co_return text_reply(200, text);
}

awaitable<Response> page_handler(Request&) {
  Response r = text_reply(200, "page");
  r.headers.set("Content-Type", "text/html");
  co_return r;
}

}  // namespace

// Bodies are matched whole, not parsed, so the positions and messages are constants: the last
// error speaks of moves[2] although the array is empty. Any other text, even an empty one, is read
// as a success.
json::ReadResult<Echo> read_echo(std::string_view body) {
  using json::ErrorCategory;
  if (body == "{bad") return json::ReadError{"expected value", 1, 2, ErrorCategory::Syntax};
  if (body == "{\"a\":") {
    return json::ReadError{"EOF while parsing a value", 1, 5, ErrorCategory::Eof};
  }
  if (body == "{\"moves\":[]}") {
    return json::ReadError{"moves[2].program: invalid type: string \"a\", expected i32",
                           1, 12, ErrorCategory::Data};
  }
  return Echo{std::string(body)};
}

Router kernel_router() {
  Router r;
  r.get("/api/status", status_handler)
      .get("/api/file", file_handler)
      .post("/api/file", file_handler)
      .post("/api/run", json_endpoint<Echo>(read_echo, echo_body))
      .get("/api/boom", boom_handler)
      .token_check([](const Request& head, Access) -> std::optional<Response> {
        // An empty optional lets the request go on, and a response turns it away. This check looks
        // only at the header and ignores the route's access kind.
        if (bearer_matches(head.headers, kToken)) return std::nullopt;
        return json_reply(
            "{\"error\":\"token missing or rejected\",\"remedy\":\"run `sorvani "
            "serve` and paste the token it prints\"}",
            401);
      })
      .cors();
  return r;
}

Router app_router() {
  Router r;
  r.get("/media/bounce/:rev/:file", token_in_query(Endpoint(bounce_handler)))
      .get("/media/static/*path", token_in_query(Endpoint(static_handler)))
      .post("/api/app/pad/take", json_endpoint<Echo>(read_echo, echo_body))
      .body_limit("/api/app/pad/take", 100)
      .fallback(open_access(Endpoint(page_handler)))
      .token_check([](const Request& head, Access access) -> std::optional<Response> {
        // The query token "t" is looked up only on routes wrapped in token_in_query. On the others
        // a ?t= is ignored and the header alone decides.
        const bool media = access == Access::TokenInQuery;
        const auto t = media ? head.query_value("t") : std::nullopt;
        if (bearer_or_query_matches(head.headers, t, kToken)) return std::nullopt;
        return json_error(401, "token missing or rejected; open the studio from its own window");
      });
  return r;
}

Router studio_router() {
  Router r;
  r.merge(kernel_router());
  r.merge(app_router());
  return r;
}

}  // namespace sorvani::http::testing
