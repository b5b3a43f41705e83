#pragma once
// What every app handler shares: the token check and its 401 reply, the
// JSON error reply, studio events, the guard for file names taken from
// URLs, and the one-line error summary. No Asio here: what awaits lives in
// snapshot.h and jobs.h.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/state/app_state.h"
#include "base/http/message.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "daw/project/session_change.h"
#include "records/check_report.h"

namespace sorvani::server {

inline constexpr std::string_view kTokenRejected =
    "token missing or rejected; open the studio from its own window";

// True when the request carries the pairing token: in the Authorization
// header ("Bearer <token>"), or, for routes whose address the browser hands
// to audio elements, event sources and downloads, as the query value "t".
// A header that is not usable does not end the check: the query token is
// still tried.
bool check_bearer_token(const AppState& state, const http::Headers& headers,
                        std::optional<std::string_view> query_token = {});

// The app router's token check: 401 with the JSON error before any byte of
// the body is read. A route registered with http::token_in_query (one whose
// address becomes a media or stream URL) also takes the token as the query
// value "t"; the /media/ routes check it themselves, the same way.
http::TokenCheck app_token_check(std::shared_ptr<const AppState> state);

// {"error": message} with the given status, as application/json.
http::Response json_error(int status, std::string_view message);

// Publishes one studio event (a JSON object with "kind") to every browser
// connected now. Never waits and never fails: with nobody listening the
// event is dropped.
void broadcast_event(const AppState& state, json::Value event);

// A studio event: {"kind": kind} with the other members given.
json::Value studio_event(std::string_view kind, json::Value::Object members = {});

// The reply to a session change the store refused: 409 when no project is
// open, 422 when the change or the validator refused it, 500 when the disk
// refused the save, each with the store's message.
http::Response store_refusal_reply(const project::StoreFailure& failure);

// Saves through the open project's session store, for use cases that run
// on the blocking pool and save part way through: each call waits there
// for the store, which runs on the studio's executor. Never call it from
// the executor itself.
project::SessionSaver blocking_session_saver(std::shared_ptr<AppState> state);

// The longest name a file can have (NAME_MAX): a longer one names nothing.
inline constexpr std::size_t kLongestFileName = 255;

// A plain file name safe to join to a folder: ASCII letters, digits, '-',
// '.', '_', 1 to kLongestFileName characters, not starting with '.'.
bool is_safe_file_name(std::string_view name);

// "line N: message (remedy)" for each error (warnings skipped), joined by
// "; ". No errors give "".
std::string join_display_list(const std::vector<Diagnostic>& diagnostics);

// An endpoint over a handler taking the studio state and the request, as
// the topics' routes are written.
template <class Fn>
http::Endpoint with_state(std::shared_ptr<AppState> state, Fn fn) {
  return http::Endpoint([state = std::move(state), fn](http::Request& request) {
    return fn(state, request);
  });
}

}  // namespace sorvani::server
