#pragma once
// A small kernel-like router (CORS, JSON 401) merged with an app-like one
// (its own 401 form, a page fallback), the way the studio assembles them.

#include <string>

#include "base/http/router.h"
#include "base/json/read_error.h"

namespace sorvani::http::testing {

inline constexpr std::string_view kToken = "tok-0123456789";

struct Echo {
  std::string text;
};

// A stand-in reader: a few bodies give fixed errors, others read as text.
json::ReadResult<Echo> read_echo(std::string_view body);

Router kernel_router();
Router app_router();
Router studio_router();  // empty, then kernel, then app

}  // namespace sorvani::http::testing
