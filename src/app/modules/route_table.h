#pragma once
// The route table: every route the studio serves, as data. One line of
// route_table.inc a route: the router that carries it, its method and
// path, the record its JSON body is read as ("" for none), how its token
// is checked, and the subsystem folder that owns it (below src/). The
// routes are still registered by their subsystem's add_*_routes; the
// source check (tools/ci/check_routes.py) holds every registration to its
// line and owner, and the web client's paths to the table, and the module
// list's test holds the routers as built to it.

#include <span>
#include <string_view>

#include "base/http/router.h"

namespace sorvani::modules {

enum class RouteRouter {
  App,     // the browser API: /api/app, /api/assist, /media
  Kernel,  // the kernel's /api routes and the /ws channel
  Peer,    // what a master serves its guests over the peer transport
};

struct RouteEntry {
  RouteRouter router;
  http::Method method;
  std::string_view path;
  std::string_view body;
  http::Access access;
  std::string_view owner;
};

std::span<const RouteEntry> route_table();

}  // namespace sorvani::modules
