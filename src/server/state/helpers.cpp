#include "server/state/helpers.h"

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/http/token.h"
#include "daw/project/session_store.h"
#include "daw/project/stored.h"
#include "server/state/executor.h"
#include "server/state/snapshot.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::server {
namespace {

std::string_view pairing_token(const AppState& state) {
  return state.kernel ? std::string_view(state.kernel->token) : std::string_view();
}

}  // namespace

bool check_bearer_token(const AppState& state, const http::Headers& headers,
                        std::optional<std::string_view> query_token) {
  return http::bearer_or_query_matches(headers, query_token,
                                       pairing_token(state));
}

http::TokenCheck app_token_check(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](
             const http::Request& head, http::Access access) -> std::optional<http::Response> {
    std::optional<std::string_view> query_token;
    if (access == http::Access::TokenInQuery) query_token = head.query_value("t");
    if (check_bearer_token(*state, head.headers, query_token)) {
      return std::nullopt;
    }
    return json_error(401, kTokenRejected);
  };
}

http::Response json_error(int status, std::string_view message) {
  return http::json_error(status, message);
}

http::Response store_refusal_reply(const project::StoreFailure& failure) {
  return http::error_reply(project::store_error(failure));
}

project::SessionSaver blocking_session_saver(std::shared_ptr<AppState> state) {
  return project::waiting_saver([state](const project::SessionChange& change) {
    std::shared_ptr<project::SessionStore> store = state->project;
    auto update = [store, change] { return store->update(change); };
    return boost::asio::co_spawn(executor_of(*state), std::move(update), boost::asio::use_future);
  });
}

json::Value studio_event(std::string_view kind, json::Value::Object members) {
  members.insert_or_assign("kind", json::Value(kind));
  return json::Value(std::move(members));
}

void broadcast_event(const AppState& state, json::Value event) {
  if (state.kernel) kernel::publish_studio_event(*state.kernel, std::move(event));
}

boost::asio::awaitable<std::optional<ProjectSnapshot>> snapshot_open_project(
    AppState& state) {
  std::optional<project::Project> open = co_await state.project->snapshot();
  if (!open) co_return std::nullopt;
  co_return ProjectSnapshot{std::move(open->dir), std::move(open->session)};
}

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestFileName || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string join_display_list(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (const auto& d : diagnostics) {
    if (d.severity == Severity::warning) continue;
    if (!out.empty()) out += "; ";
    out += "line " + std::to_string(d.line) + ": " + d.message + " (" +
           d.remedy + ")";
  }
  return out;
}

}  // namespace sorvani::server
