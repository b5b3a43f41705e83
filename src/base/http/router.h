#pragma once
// The router: paths with ":name" segments and a "*name" tail, a method set
// per path (HEAD served by GET, 405 with Allow for the rest), per-route body
// ceilings, a token check that runs before any body byte is read, an
// optional CORS layer, a fallback, and merging.

#include <type_traits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/http/extract.h"
#include "base/http/message.h"

namespace sorvani::http {

inline constexpr std::uint64_t kDefaultBodyLimit = 2'097'152;
inline constexpr std::uint64_t kMaxBodyLimit = 1'073'741'824;

// A route's handler. The router keeps it (and whatever a handler lambda
// captures) for as long as the server runs, so captured state outlives
// every request; the request itself lives until the reply is written.
using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

enum class Access {
  Token,  // the router's token check runs first
  // The same check, which may also find the token in the query: a route
  // whose address the browser hands to an audio element, an event source or
  // a download, which cannot carry a header. Declared where it registers.
  TokenInQuery,
  Open,  // no token check: public files, or a route that checks by itself
};

// Runs on the request's head (method, path, query, headers, path
// parameters) before its body is read, told the route's access (Token or
// TokenInQuery): no value lets the request through, a reply refuses it (401
// in the router owner's own form).
using TokenCheck = std::function<std::optional<Response>(const Request&, Access)>;

struct Endpoint {
  Handler handler;
  // Refused with 415 unless the request names a JSON content type; the
  // check comes before any body byte is read.
  bool json_body = false;
  // The record a JSON body is read as ("RenderRequest"), for the route
  // table's check; json_endpoint fills it in.
  std::string_view body_record;
  Access access = Access::Token;
  // When set, the body is not held in memory: it goes piece by piece into
  // a new file in this folder (made when missing), named in
  // Request::body_file. Bodies of up to a gigabyte (uploads) then cost no
  // more memory than a small one.
  std::string spool_folder;

  Endpoint() = default;
  template <class F>
    requires std::is_invocable_r_v<boost::asio::awaitable<Response>, F&,
                                   Request&>
  Endpoint(F f) : handler(std::move(f)) {}
};

// The same endpoint without the router's token check.
inline Endpoint open_access(Endpoint endpoint) {
  endpoint.access = Access::Open;
  return endpoint;
}

// The same endpoint, taking its token from the query too (a media or
// stream address).
inline Endpoint token_in_query(Endpoint endpoint) {
  endpoint.access = Access::TokenInQuery;
  return endpoint;
}

// The unqualified name of a body's type ("RenderRequest" for
// sorvani::RenderRequest), taken from the compiler's own spelling of the
// template argument.
template <class T>
constexpr std::string_view body_record_name() {
  std::string_view name = __PRETTY_FUNCTION__;
  const std::size_t from = name.find("T = ") + 4;
  name = name.substr(from, name.find_first_of(";]", from) - from);
  const std::size_t colon = name.rfind("::");
  return colon == std::string_view::npos ? name : name.substr(colon + 2);
}

// An endpoint whose JSON body is read into a T by `reader` (a callable
// taking the body text and returning json::ReadResult<T>) before `fn`
// (Request&, T) -> awaitable<Response> runs; a refused body is answered
// with the body rules' plain-text replies.
template <class T, class Reader, class Fn>
Endpoint json_endpoint(Reader reader, Fn fn) {
  Endpoint e([reader = std::move(reader),
              fn = std::move(fn)](Request& request)
                 -> boost::asio::awaitable<Response> {
    Extracted<T> body = extract_json_body<T>(request, reader);
    if (!body.ok()) co_return std::move(body).refusal();
    co_return co_await fn(request, std::move(body).value());
  });
  e.json_body = true;
  e.body_record = body_record_name<T>();
  return e;
}

// One registered method of a path, as the route table lists it.
struct RouteListing {
  std::string pattern;
  Method method = Method::Other;
  Access access = Access::Token;
  bool json_body = false;
  std::string_view body_record;
};

// What wraps a router's routes: kept per route, so a merged router still
// answers each route the way its own router would.
struct RouteLayers {
  TokenCheck token_check;
  bool cors = false;
};

// What the router decided for one request head.
struct Dispatch {
  // The handler to run, or null when `reply` answers the request.
  const Endpoint* endpoint = nullptr;
  std::optional<Response> reply;
  bool preflight = false;  // `reply` answers a CORS preflight
  PathParams params;
  std::uint64_t body_limit = kDefaultBodyLimit;
  std::shared_ptr<const RouteLayers> layers;

  // The refusal due before the body is read: the token check, then the
  // content type of a JSON route. None when the body may be read.
  std::optional<Response> refusal_before_body(const Request& head) const;
  // The layers' headers added to a reply of this dispatch.
  Response finish(Response response) const;
};

class Router {
 public:
  Router();

  Router& route(std::string_view pattern, Method method, Endpoint endpoint);
  Router& get(std::string_view pattern, Endpoint e) { return route(pattern, Method::Get, std::move(e)); }
  Router& post(std::string_view pattern, Endpoint e) { return route(pattern, Method::Post, std::move(e)); }
  Router& put(std::string_view pattern, Endpoint e) { return route(pattern, Method::Put, std::move(e)); }
  Router& del(std::string_view pattern, Endpoint e) { return route(pattern, Method::Delete, std::move(e)); }
  Router& patch(std::string_view pattern, Endpoint e) { return route(pattern, Method::Patch, std::move(e)); }

  // The body ceiling of every method of a registered path (at most 1 GiB).
  Router& body_limit(std::string_view pattern, std::uint64_t bytes);
  // Answers paths no route matches, except under /api/ and /media/, which
  // always get 404 with a JSON error object.
  Router& fallback(Endpoint endpoint);
  // The token check of this router's routes (those with Access::Token).
  Router& token_check(TokenCheck check);
  // The CORS layer over this router's routes and its fallback: any origin,
  // method and request header, no credentials; it answers OPTIONS itself.
  Router& cors();
  // Adds the other router's routes, each keeping its own layers; the
  // other's fallback replaces this one's when it set one.
  Router& merge(Router other);

  // Every registered path and method, in the order they were added.
  std::vector<RouteListing> listing() const;

  // The first fault met while building (a path registered twice, a bad
  // pattern, a ceiling out of range). A server refuses a faulty router.
  Status status() const;

  // Matches the request head; fills nothing in the request.
  Dispatch dispatch(const Request& head) const;

 private:
  struct Segment;
  struct Route;
  std::vector<std::shared_ptr<Route>> routes_;
  std::shared_ptr<RouteLayers> layers_;
  Endpoint fallback_;
  std::shared_ptr<const RouteLayers> fallback_layers_;
  bool custom_fallback_ = false;
  std::optional<Error> fault_;

  Route* find_route(std::string_view pattern);
  void record_fault(std::string message);
};

// The CORS layer's Vary list.
inline constexpr std::string_view kCorsVary =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace sorvani::http
