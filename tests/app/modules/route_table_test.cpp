// The route table against the routers as the module list builds them: the
// same paths and methods on each router, each with the access and the body
// record its line gives. (Which folder registers a path is the source
// check's, tools/ci/check_routes.py.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "app/modules/modules.h"
#include "app/modules/route_table.h"
#include "lunvik/live_session/routes/live_session_routes.h"
#include "support/studio/test_studio.h"

namespace sorvani::modules {
namespace {

std::string_view router_name(RouteRouter router) {
  switch (router) {
    case RouteRouter::App: return "App";
    case RouteRouter::Kernel: return "Kernel";
    case RouteRouter::Peer: return "Peer";
  }
  return "?";
}

std::string_view access_name(http::Access access) {
  switch (access) {
    case http::Access::Token: return "Token";
    case http::Access::TokenInQuery: return "TokenInQuery";
    case http::Access::Open: return "Open";
  }
  return "?";
}

// "Get", "Post", ...: the method as the table's lines spell it.
std::string method_word(http::Method method) {
  std::string name;
  for (const char c : http::method_name(method)) {
    name += name.empty() ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// A route as a line of the table, without its owner.
std::string line_of(RouteRouter router, http::Method method, std::string_view path, std::string_view body,
                    http::Access access) {
  return "SORVANI_ROUTE(" + std::string(router_name(router)) + ", " + method_word(method) + ", \"" +
         std::string(path) + "\", \"" + std::string(body) + "\", " + std::string(access_name(access)) + ")";
}

std::vector<std::string> built_lines(RouteRouter router, const http::Router& built) {
  std::vector<std::string> lines;
  for (const http::RouteListing& route : built.listing()) {
    lines.push_back(line_of(router, route.method, route.pattern, route.body_record, route.access));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> table_lines(RouteRouter router) {
  std::vector<std::string> lines;
  for (const RouteEntry& entry : route_table()) {
    if (entry.router == router) lines.push_back(line_of(router, entry.method, entry.path, entry.body, entry.access));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What one list holds and the other lacks, a line each.
std::string difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> only;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
  std::string text;
  for (const std::string& line : only) text += line + "\n";
  return text;
}

void expect_table_holds(RouteRouter router, const http::Router& built) {
  ASSERT_TRUE(built.status()) << built.status().error().message;
  const std::vector<std::string> served = built_lines(router, built);
  const std::vector<std::string> listed = table_lines(router);
  EXPECT_EQ(difference(served, listed), "") << "served but not in src/app/modules/route_table.inc as served";
  EXPECT_EQ(difference(listed, served), "") << "in src/app/modules/route_table.inc but not served";
}

TEST(RouteTable, EveryRouterServesWhatTheTableSays) {
  sorvani::testing::TestStudio studio;
  // The peer routes' adders are registered as the studio's app router is
  // built: its peer router first, before another app router adds them again.
  expect_table_holds(RouteRouter::Peer, live_session::peer_router(studio.shared_state()));
  expect_table_holds(RouteRouter::App, build_app_router(studio.shared_state()));
  expect_table_holds(RouteRouter::Kernel, build_kernel_router(studio.shared_state()->kernel));
}

TEST(RouteTable, EachPathAndMethodIsListedOnce) {
  std::vector<std::string> seen;
  for (const RouteEntry& entry : route_table()) {
    seen.push_back(std::string(router_name(entry.router)) + " " + method_word(entry.method) + " " +
                   std::string(entry.path));
    EXPECT_FALSE(entry.owner.empty()) << seen.back();
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
}  // namespace sorvani::modules
