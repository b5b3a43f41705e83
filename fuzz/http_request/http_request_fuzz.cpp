// Feeds arbitrary bytes to the request parser the way a connection does
// (the server's head limit, a body ceiling, the bytes in pieces), makes the
// request record of every head that parses and dispatches it on a router
// with parameters, a tail, a token check and a JSON route. Whatever the
// bytes, nothing crashes, the record keeps the target as sent, and the
// router either finds an endpoint or answers with a status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/http/request_head.h"
#include "base/http/router.h"
#include "base/http/websocket.h"

namespace {

namespace bhttp = boost::beast::http;
using namespace sorvani::http;

void check(bool condition) {
  if (!condition) std::abort();
}

boost::asio::awaitable<Response> answer(Request&) { co_return text_reply(200, "ok"); }

const Router& router() {
  static const Router router = [] {
    Router api;
    api.get("/api/app/info", answer);
    Endpoint check_body(answer);
    check_body.json_body = true;
    api.post("/api/check", check_body);
    api.get("/media/plan/:plan/:file", token_in_query(Endpoint(answer)));
    api.get("/files/*path", Endpoint(answer));
    api.put("/api/app/file/*path", Endpoint(answer));
    api.body_limit("/api/check", 1024);
    api.token_check([](const Request& head, Access access) -> std::optional<Response> {
      const auto header = head.headers.get("authorization");
      if (header && *header == "Bearer t") return std::nullopt;
      if (access == Access::TokenInQuery && head.query_value("t") == "t") return std::nullopt;
      return text_reply(401, "unauthorized");
    });
    Router open;
    open.get("/kernel/:name", open_access(Endpoint(answer)));
    open.cors();
    api.merge(std::move(open));
    check(api.status().ok());
    return api;
  }();
  return router;
}

void check_request(const bhttp::request<bhttp::string_body>& head) {
  Request request = detail::to_request(head);
  check(request.target == std::string_view(head.target()));
  check(request.path.size() <= request.target.size());
  const Dispatch dispatch = router().dispatch(request);
  check(dispatch.endpoint != nullptr || dispatch.reply.has_value());
  if (dispatch.reply) check(dispatch.reply->status >= 100 && dispatch.reply->status < 600);
  request.params = dispatch.params;
  if (dispatch.endpoint) {
    if (auto refusal = dispatch.refusal_before_body(request)) check(refusal->status >= 400);
    for (const auto& [name, value] : request.params) (void)request.param(name);
  }
  if (auto refusal = websocket_handshake_refusal(request)) check(refusal->status >= 400);
  (void)has_json_content_type(request.headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One request after another, as on a kept-alive connection, each fed in
  // pieces of up to 7 bytes and then the rest.
  std::size_t at = 0;
  for (int requests = 0; requests < 8 && at < bytes.size(); ++requests) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t piece = 1 + static_cast<std::uint8_t>(bytes[at]) % 7;
    while (at < bytes.size() && !parser.is_done()) {
      const std::string_view next = bytes.substr(at, piece);
      const std::size_t used = parser.put(boost::asio::buffer(next.data(), next.size()), ec);
      if (ec == bhttp::error::need_more) {
        ec = {};
        if (used == 0) {
          // The parser wants more than the piece: offer it the whole rest,
          // and once that is not enough either, the connection ends.
          if (next.size() == bytes.size() - at) break;
          piece = bytes.size() - at;
        }
      }
      if (ec) break;
      at += used;
    }
    if (!ec && !parser.is_done() && parser.got_some()) parser.put_eof(ec);
    if (parser.is_header_done()) check_request(parser.get());
    if (ec || !parser.is_done()) break;
  }
  return 0;
}
