#pragma once
// The studio-wide routes: what the running studio is, its projects, and
// ending it. The router's token check has passed before these run.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "assist/assistant.h"
#include "server/state/app_state.h"
#include "base/http/message.h"
#include "base/json/value.h"

namespace sorvani::server {

inline constexpr std::string_view kStudioVersion = "0.2.0";
inline constexpr std::string_view kQuitWhileRendering =
    "a render is running; quit when it has finished";

// GET /api/app/info: {"home", "project", "projects", "providers",
// "rendering", "version"}.
boost::asio::awaitable<http::Response> handle_app_info(std::shared_ptr<AppState> state);

// POST /api/app/quit: 409 while a render runs; otherwise {"ok":true} and
// the quit job ends the studio a moment later.
boost::asio::awaitable<http::Response> handle_app_quit(std::shared_ptr<AppState> state);

// GET /api/app/projects: the project names as a JSON array.
boost::asio::awaitable<http::Response> handle_projects_list(std::shared_ptr<AppState> state);

// The provider table as the info route writes it: one object per provider
// with "available", "id", "key_source" (null without a key) and "label".
json::Value provider_to_value(const std::vector<assist::ProviderInfo>& providers);

}  // namespace sorvani::server
