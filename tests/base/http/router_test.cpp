// Matching and building faults, without sockets.

#include <gtest/gtest.h>

#include "base/http/router.h"

namespace sorvani::http {
namespace {

using boost::asio::awaitable;

// The tag is captured by value, so the endpoint does not depend on the caller's string. The match
// test never runs the handler; it judges by the endpoint pointer and the parameters.
Endpoint tagged(std::string tag) {
  return Endpoint([tag](Request&) -> awaitable<Response> { co_return text_reply(200, tag); });
}

// Fills in just the method and path, which is all that dispatch needs in these tests.
Request head(Method method, std::string path) {
  Request r;
  r.method = method;
  r.path = std::move(path);
  return r;
}


TEST(HttpRouterMatch, LiteralSegmentsWinOverParametersAndTails) {
  Router router;
  router.get("/a/:id", tagged("by_id"))
      .get("/a/new", tagged("new"))
      .get("/a/*rest", tagged("rest"))
      .post("/a/:id/remove", tagged("remove"))
      .get("/media/bounce/:rev/:file", tagged("bounce"));
  ASSERT_TRUE(router.status().ok());

  struct Case {
    Method method;
    std::string path;
    int status;  // 0: a handler was chosen
    // Compared only for cases whose status is 0.
    PathParams params;
  };
  // Segments are split before they are decoded: "/a/x%2Fy/remove" has three segments, and its id
  // becomes "x/y". A tail needs at least one segment, so "/a" falls to the fallback, while
  // "/a/x/y" gives rest = "x/y". Under /media a path that matches no route gets a 404 reply
  // instead of the fallback.
  const Case cases[] = {
      {Method::Get, "/a/7", 0, {{"id", "7"}}},
      {Method::Get, "/a/new", 0, {}},
      {Method::Get, "/a/x/y", 0, {{"rest", "x/y"}}},
      {Method::Post, "/a/x%2Fy/remove", 0, {{"id", "x/y"}}},
      // The path decides the route before the method does.
      {Method::Get, "/a/x/remove", 405, {}},
      {Method::Get, "/a/x/y/remove", 0, {{"rest", "x/y/remove"}}},
      {Method::Put, "/a/x/remove", 405, {{"id", "x"}}},
      {Method::Get, "/media/bounce/r1/mix.wav", 0, {{"rev", "r1"}, {"file", "mix.wav"}}},
      {Method::Get, "/media/bounce/r1", 404, {}},
      {Method::Get, "/a", 0, {}},  // the fallback
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Dispatch d = router.dispatch(head(c.method, c.path));
    if (c.status == 0) {
      EXPECT_TRUE(d.endpoint != nullptr);
      EXPECT_EQ(d.params, c.params);
    } else {
      ASSERT_TRUE(d.reply);
      EXPECT_EQ(d.reply->status, c.status);
    }
  }
}

TEST(HttpRouterBuild, FaultsAreKeptAndReported) {
  auto h = [](Request&) -> awaitable<Response> { co_return empty_reply(200); };
  struct Case {
    std::string what;
    // Run on a fresh router for each case, so a fault cannot carry over. Building does not stop at
    // a fault; it is read from status() afterwards.
    std::function<void(Router&)> build;
    std::string fault;
  };
  // Two patterns of the same shape clash even when their methods differ, because the path is
  // matched before the method: "/x/:a" and "/x/:b" would both claim "/x/1". A body limit needs a
  // route on its path already, which is why the 1 GiB case registers "/u" first.
  const Case cases[] = {
      {"same method twice", [&](Router& r) { r.get("/x", h).get("/x", h); },
       "route registered twice: GET /x"},
      {"same shape, other names", [&](Router& r) { r.get("/x/:a", h).post("/x/:b", h); },
       "route pattern overlaps /x/:a: POST /x/:b"},
      {"tail not last", [&](Router& r) { r.get("/x/*t/y", h); }, "bad route pattern: GET /x/*t/y"},
      {"no leading slash", [&](Router& r) { r.get("x", h); },
       "route pattern must begin with \"/\": GET x"},
      {"ceiling above 1 GiB", [&](Router& r) { r.post("/u", h).body_limit("/u", kMaxBodyLimit + 1); },
       "body limit above 1 GiB: /u"},
      {"ceiling for an unknown path", [&](Router& r) { r.body_limit("/u", 10); },
       "body limit for a path without routes: /u"},
      {"merge overlapping", [&](Router& r) {
         // GET and POST on "/x" could live together in one router, but a merge refuses any path
         // that both sides serve.
         Router other;
         other.get("/x", h);
         r.post("/x", h).merge(std::move(other));
       }, "merged routers both serve /x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Router r;
    c.build(r);
    ASSERT_FALSE(r.status().ok());
    EXPECT_EQ(r.status().error().message, c.fault);
  }
}

TEST(HttpRouterMerge, RoutesKeepTheirLayersAndTheCustomFallbackWins) {
  auto h = [](Request&) -> awaitable<Response> { co_return empty_reply(200); };
  Router kernel;
  // The layer is put on before the merge and must stay with this router's routes alone.
  kernel.get("/api/status", h).cors();
  Router app;
  app.get("/api/app/info", h).fallback(open_access(Endpoint(h)));
  Router merged;
  merged.merge(std::move(kernel)).merge(std::move(app));
  ASSERT_TRUE(merged.status().ok());

  // The two OPTIONS requests differ only in the layer: with it the request is a preflight, without
  // it OPTIONS is a method the path does not have. Allow lists HEAD because a GET route serves it
  // too.
  Dispatch d = merged.dispatch(head(Method::Options, "/api/status"));
  EXPECT_TRUE(d.preflight);
  d = merged.dispatch(head(Method::Options, "/api/app/info"));
  EXPECT_FALSE(d.preflight);
  EXPECT_EQ(d.reply->status, 405);
  EXPECT_EQ(d.reply->headers.get("Allow"), "GET,HEAD");

  d = merged.dispatch(head(Method::Get, "/anything"));
  ASSERT_NE(d.endpoint, nullptr);
  EXPECT_EQ(d.endpoint->access, Access::Open);
  // finish() adds nothing here, so the CORS layer of the first router does not spread to the
  // fallback that came from the second.
  EXPECT_EQ(d.finish(empty_reply(200)).headers.size(), 0u);
}

// The token check runs before the body on every route but an open one, and
// is told whether the route declared that it takes its token from the query.
TEST(HttpRouterAccess, TheCheckHearsWhereEachRouteTakesItsToken) {
  // Declared before the router because the check holds a reference to it.
  std::vector<std::string> heard;
  Router router;
  router.get("/plain", tagged("plain"))
      .get("/stream", token_in_query(tagged("stream")))
      .get("/public", open_access(tagged("public")))
      .token_check([&heard](const Request& request, Access access) -> std::optional<Response> {
        heard.push_back(request.path + (access == Access::TokenInQuery ? " query" : " header"));
        // Refusing every request makes the return value show whether the check was consulted at
        // all.
        return empty_reply(401);
      });
  for (const char* path : {"/plain", "/stream", "/public"}) {
    Dispatch d = router.dispatch(head(Method::Get, path));
    ASSERT_NE(d.endpoint, nullptr);
    const auto refusal = d.refusal_before_body(head(Method::Get, path));
    EXPECT_EQ(refusal.has_value(), std::string(path) != "/public") << path;
  }
  // The exact list also proves that dispatch alone does not run the check: each guarded path is
  // heard once, from refusal_before_body, and the open one not at all.
  EXPECT_EQ(heard, (std::vector<std::string>{"/plain header", "/stream query"}));
}

}  // namespace
}  // namespace sorvani::http
