/*
 * Expands each line of route_table.inc through a macro into one RouteEntry of a constexpr array,
 * which route_table() hands out as a span.
 */
#include "app/modules/route_table.h"

namespace sorvani::modules {
namespace {

using http::Access;
using http::Method;

#define SORVANI_ROUTE(router, method, path, body, access, owner) \
  RouteEntry{RouteRouter::router, Method::method, path, body, Access::access, owner},

constexpr RouteEntry kRoutes[] = {
#include "app/modules/route_table.inc"
};

#undef SORVANI_ROUTE

}  // namespace

std::span<const RouteEntry> route_table() { return kRoutes; }

}  // namespace sorvani::modules
