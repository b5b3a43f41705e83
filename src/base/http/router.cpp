/*
 * Collects route patterns with their endpoints and picks the one that serves a request.
 * Registration calls can be chained and do not report a mistake themselves: the first one is kept,
 * and status() returns it. dispatch() compares the path with the routes and gives an endpoint or a
 * finished reply; refusal_before_body() then checks access and content type, and finish() adds the
 * CORS headers. Routes hold their router's layers by shared pointer, which is how a later setting
 * reaches them and how they keep it through a merge.
 */
#include "base/http/router.h"

#include <algorithm>
#include <array>

namespace sorvani::http {
namespace {

// Paths under these prefixes never reach a settable fallback: a client of
// the API gets a JSON 404 rather than the browser page.
constexpr std::array<std::string_view, 2> kJsonNotFoundPrefixes{"/api/",
                                                                "/media/"};

// The order in which an Allow header lists methods.
constexpr std::array<Method, 7> kAllowOrder{
    Method::Get,    Method::Head,  Method::Post,   Method::Put,
    Method::Delete, Method::Patch, Method::Options};

// The numbers rank the kinds from most to least literal; more_specific_than() compares them, so
// their order matters.
enum class SegmentKind { Static = 0, Param = 1, Tail = 2 };

// "/a/b" gives "a" and "b", and "/" gives one empty part. "/a/" gives "a" and an empty part, so it
// does not match the pattern "/a". The parts are views into `path`.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

boost::asio::awaitable<Response> default_not_found(Request&) {
  co_return empty_reply(404);
}

}  // namespace

struct Router::Segment {
  SegmentKind kind = SegmentKind::Static;
  std::string text;  // the static text, or the parameter's name
};

// One pattern with its endpoints by method. The body limit and the layers belong to the pattern,
// so its methods share them.
struct Router::Route {
  std::string pattern;
  std::vector<Segment> segments;
  std::vector<std::pair<Method, Endpoint>> methods;
  std::uint64_t body_limit = kDefaultBodyLimit;
  std::shared_ptr<const RouteLayers> layers;

  const Endpoint* find(Method method) const {
    for (const auto& [m, e] : methods) {
      if (m == method) return &e;
    }
    return nullptr;
  }

  // The shape of the pattern with parameter names left out: two patterns
  // of one shape would match the same paths.
  std::string shape() const {
    // "/a/:id" and "/a/:name" both give "/a/" followed by the byte 1, and so count as the same
    // shape.
    std::string s;
    for (const auto& seg : segments) {
      s += '/';
      if (seg.kind == SegmentKind::Static) s += seg.text;
      if (seg.kind == SegmentKind::Param) s += "\x01";
      if (seg.kind == SegmentKind::Tail) s += "\x02";
    }
    return s;
  }

  // The parameters when the path matches, else none.
  std::optional<PathParams> match(
      const std::vector<std::string_view>& parts) const {
    PathParams params;
    // Static text is compared with the path as received, so "/%61" does not match "/a". Parameters
    // are decoded after the split, so a "%2F" in one becomes a slash without starting a new
    // segment.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& seg = segments[i];
      if (seg.kind == SegmentKind::Tail) {
        if (i >= parts.size()) return std::nullopt;
        std::string tail;
        for (std::size_t j = i; j < parts.size(); ++j) {
          if (j > i) tail += '/';
          tail += parts[j];
        }
        if (tail.empty()) return std::nullopt;
        params.emplace_back(seg.text, percent_decode(tail));
        return params;
      }
      if (i >= parts.size()) return std::nullopt;
      if (seg.kind == SegmentKind::Param) {
        if (parts[i].empty()) return std::nullopt;
        params.emplace_back(seg.text, percent_decode(parts[i]));
      } else if (seg.text != parts[i]) {
        return std::nullopt;
      }
    }
    // The path may still have parts left over that the pattern does not cover.
    if (parts.size() != segments.size()) return std::nullopt;
    return params;
  }

  // True when this route is to be preferred over `other` for a path both
  // match: at the first segment where their kinds differ, the more
  // literal one wins.
  bool more_specific_than(const Route& other) const {
    const std::size_t n = std::min(segments.size(), other.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
      // For "/a/b", the pattern "/a/:y" beats "/:x/b": the first segment already decides.
      if (segments[i].kind != other.segments[i].kind) {
        return segments[i].kind < other.segments[i].kind;
      }
    }
    return segments.size() > other.segments.size();
  }

  std::string allow_header() const {
    std::string allow;
    for (const Method m : kAllowOrder) {
      // HEAD is listed with GET because dispatch() answers it with the GET endpoint.
      const bool listed =
          find(m) != nullptr || (m == Method::Head && find(Method::Get));
      if (!listed) continue;
      if (!allow.empty()) allow += ',';
      allow += method_name(m);
    }
    return allow;
  }
};

// Members are initialized in the order they are declared, so `layers_` must be declared ahead of
// `fallback_layers_`, which copies it.
Router::Router()
    : layers_(std::make_shared<RouteLayers>()),
      fallback_(open_access(Endpoint(default_not_found))),
      fallback_layers_(layers_) {}

void Router::record_fault(std::string message) {
  // Keeps the first fault, as later ones may just follow from it.
  if (!fault_) fault_ = Error(std::move(message));
}

Router::Route* Router::find_route(std::string_view pattern) {
  for (auto& r : routes_) {
    // Compares the pattern's text, parameter names included. A second method for "/a/:id" written
    // as "/a/:name" is not found here and ends as an overlap fault in route().
    if (r->pattern == pattern) return r.get();
  }
  return nullptr;
}

Router& Router::route(std::string_view pattern, Method method,
                      Endpoint endpoint) {
  const std::string where = std::string(method_name(method)) + " " +
                            std::string(pattern);
  if (!pattern.starts_with('/')) {
    record_fault("route pattern must begin with \"/\": " + where);
    return *this;
  }
  if (method == Method::Other || !endpoint.handler) {
    record_fault("route without a method or handler: " + where);
    return *this;
  }
  if (Route* existing = find_route(pattern)) {
    if (existing->find(method)) {
      record_fault("route registered twice: " + where);
      return *this;
    }
    existing->methods.emplace_back(method, std::move(endpoint));
    return *this;
  }

  auto r = std::make_shared<Route>();
  r->pattern = std::string(pattern);
  r->layers = layers_;
  const auto parts = split_path(pattern);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    Segment seg;
    if (part.starts_with(':') || part.starts_with('*')) {
      seg.kind = part.starts_with(':') ? SegmentKind::Param : SegmentKind::Tail;
      seg.text = std::string(part.substr(1));
      // Refuses a parameter without a name, and a tail that is not last: it takes the rest of the
      // path, so nothing after it could match.
      if (seg.text.empty() ||
          (seg.kind == SegmentKind::Tail && i + 1 != parts.size())) {
        record_fault("bad route pattern: " + where);
        return *this;
      }
    } else {
      seg.text = std::string(part);
    }
    r->segments.push_back(std::move(seg));
  }
  for (const auto& other : routes_) {
    if (other->shape() == r->shape()) {
      record_fault("route pattern overlaps " + other->pattern + ": " + where);
      return *this;
    }
  }
  r->methods.emplace_back(method, std::move(endpoint));
  routes_.push_back(std::move(r));
  return *this;
}

Router& Router::body_limit(std::string_view pattern, std::uint64_t bytes) {
  // The pattern must have a route already, so this call comes after route().
  Route* r = find_route(pattern);
  if (r == nullptr) {
    record_fault("body limit for a path without routes: " + std::string(pattern));
  } else if (bytes > kMaxBodyLimit) {
    record_fault("body limit above 1 GiB: " + std::string(pattern));
  } else {
    r->body_limit = bytes;
  }
  return *this;
}

Router& Router::fallback(Endpoint endpoint) {
  if (!endpoint.handler) {
    record_fault("fallback without a handler");
    return *this;
  }
  fallback_ = std::move(endpoint);
  fallback_layers_ = layers_;
  custom_fallback_ = true;
  return *this;
}

Router& Router::token_check(TokenCheck check) {
  // The layers are shared with the routes registered so far, so this covers earlier and later ones
  // alike. Routes merged in from another router keep their own.
  layers_->token_check = std::move(check);
  return *this;
}

Router& Router::cors() {
  layers_->cors = true;
  return *this;
}

Router& Router::merge(Router other) {
  if (other.fault_) record_fault(other.fault_->message);
  for (auto& r : other.routes_) {
    for (const auto& mine : routes_) {
      if (mine->shape() == r->shape()) {
        record_fault("merged routers both serve " + r->pattern);
      }
    }
    // The route brings its layers along, so the other router's token check and CORS setting still
    // hold for it, and this router's do not.
    routes_.push_back(std::move(r));
  }
  if (other.custom_fallback_) {
    if (custom_fallback_) record_fault("merged routers both set a fallback");
    fallback_ = std::move(other.fallback_);
    fallback_layers_ = std::move(other.fallback_layers_);
    custom_fallback_ = true;
  }
  return *this;
}

std::vector<RouteListing> Router::listing() const {
  std::vector<RouteListing> listed;
  for (const auto& r : routes_) {
    for (const auto& [method, endpoint] : r->methods) {
      listed.push_back({r->pattern, method, endpoint.access, endpoint.json_body, endpoint.body_record});
    }
  }
  return listed;
}

Status Router::status() const {
  if (fault_) return *fault_;
  return ok_status();
}

Dispatch Router::dispatch(const Request& head) const {
  Dispatch d;
  const auto parts = split_path(head.path);
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    auto params = r->match(parts);
    if (!params) continue;
    // The parameters are replaced together with the route, so they always belong to the best match
    // so far.
    if (best == nullptr || r->more_specific_than(*best)) {
      best = r.get();
      d.params = std::move(*params);
    }
  }

  // A path without a route takes the fallback's layers, so its reply can carry CORS headers too.
  d.layers = best ? best->layers : fallback_layers_;
  // With CORS on, OPTIONS is answered here for unknown paths too, and a registered OPTIONS handler
  // is not reached.
  if (head.method == Method::Options && d.layers->cors) {
    d.reply = empty_reply(200);
    d.preflight = true;
    return d;
  }

  if (best == nullptr) {
    for (const auto prefix : kJsonNotFoundPrefixes) {
      if (head.path.starts_with(prefix)) {
        d.reply = json_error(404, "not found");
        return d;
      }
    }
    // The endpoint pointer leads into this router, which must outlive the Dispatch and stay
    // unchanged while it is used.
    d.endpoint = &fallback_;
    return d;
  }

  d.body_limit = best->body_limit;
  d.endpoint = best->find(head.method);
  if (d.endpoint == nullptr && head.method == Method::Head) {
    d.endpoint = best->find(Method::Get);
  }
  // The path exists but not for this method: the reply names the methods that do.
  if (d.endpoint == nullptr) {
    d.reply = empty_reply(405);
    d.reply->headers.set("Allow", best->allow_header());
  }
  return d;
}

std::optional<Response> Dispatch::refusal_before_body(
    const Request& head) const {
  // Without an endpoint dispatch() has already made the reply, so there is nothing left to refuse.
  if (endpoint == nullptr) return std::nullopt;
  // Access is checked ahead of the content type, so a client that is turned away gets that refusal
  // and not a 415.
  if (endpoint->access != Access::Open && layers && layers->token_check) {
    if (auto refusal = layers->token_check(head, endpoint->access)) return refusal;
  }
  if (endpoint->json_body && !has_json_content_type(head.headers)) {
    return unsupported_media_type();
  }
  return std::nullopt;
}

Response Dispatch::finish(Response response) const {
  if (!layers || !layers->cors) return response;
  response.headers.set("Access-Control-Allow-Origin", "*");
  if (preflight) {
    response.headers.set("Access-Control-Allow-Methods", "*");
    response.headers.set("Access-Control-Allow-Headers", "*");
  }
  // Added rather than set, so a Vary field from the handler is kept.
  response.headers.add("Vary", std::string(kCorsVary));
  return response;
}

}  // namespace sorvani::http
