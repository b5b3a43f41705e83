// The media routes: the reference master and a track's stem, reached only
// through the open session; render, plan and example audio, reached by
// checked names inside the project folder.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "daw/files/media.h"
#include "daw/files/project_paths.h"
#include "daw/files/routes/queries.h"
#include "daw/files/routes/routes.h"
#include "daw/project/session_store.h"
#include "records/session_files.h"
#include "server/state/helpers.h"
#include "base/async/blocking.h"
#include "base/http/extract.h"
#include "base/json/body.h"
#include "base/text/text.h"

namespace sorvani::files {
namespace {

using boost::asio::awaitable;
using project::kNoProjectOpen;
using server::AppState;
using server::check_bearer_token;
using server::is_safe_file_name;
using server::json_error;
using server::kTokenRejected;
using http::Request;
using http::Response;

constexpr std::string_view kBadName = "bad name";

bool is_plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

bool is_bounce_file_name(std::string_view name) {
  return is_safe_file_name(name) && name.size() >= 4 &&
         (name.ends_with(".wav") || name == "session.json");
}

bool is_plan_file_name(std::string_view name) {
  return is_safe_file_name(name) && name.size() >= 4 && name.ends_with(".wav");
}

// "<slug>.wav" must still be a file name.
bool is_example_slug(std::string_view slug) {
  return !slug.empty() && slug.size() + 4 <= server::kLongestFileName &&
         std::all_of(slug.begin(), slug.end(), is_plain_name_char);
}

// The refusals every media route makes before it looks at anything: path
// parameters that are not UTF-8 once decoded, a query that cannot be read,
// and then a missing or wrong token (header, else "t").
std::optional<Response> refuse_request(const AppState& state, const Request& request) {
  for (const auto& [name, value] : request.params) {
    if (!text::is_valid_utf8(value)) {
      return http::text_reply(400, "Invalid URL path parameter `" + name +
                                       "`: not valid UTF-8 once percent-decoded");
    }
  }
  auto query = http::extract_query<MediaQuery>(request, json::read_query<MediaQuery>);
  if (!query.ok()) return std::move(query).refusal();
  if (!check_bearer_token(state, request.headers, query.value().t)) {
    return json_error(401, kTokenRejected);
  }
  return std::nullopt;
}

// The project folder, taken under the read lock and released at once.
awaitable<std::optional<std::filesystem::path>> open_project_dir(AppState& state) {
  auto project = co_await state.project->read();
  if (!project->has_value()) co_return std::nullopt;
  co_return (*project)->dir;
}

// media_file_reply on the blocking pool, so a slow disk never stalls a
// worker; the server streams the body.
awaitable<Response> serve_media_file(std::filesystem::path path, const Request& request,
                                     MediaOwner owner = MediaOwner::producer) {
  // A named job, not a temporary inside the co_await: g++ 12 destroys the
  // captures of such a temporary twice.
  auto job = [path = std::move(path), method = request.method, headers = request.headers, owner] {
    return media_file_reply(path, method, headers, owner);
  };
  auto served = co_await async::spawn_blocking(std::move(job));
  if (!served.ok()) co_return http::empty_reply(500);
  co_return std::move(served).value();
}

// Serves the studio's file `relative` inside the project; a path that a
// link leads outside the project, or a link swapped in before the file
// opens, is answered like a missing file.
awaitable<Response> serve_inside(const std::filesystem::path& dir, const std::string& relative,
                                 const Request& request) {
  auto file = confined_project_path(dir, relative);
  if (!file) co_return http::empty_reply(404);
  co_return co_await serve_media_file(*file, request, MediaOwner::studio);
}

Response no_cache(Response reply) {
  reply.headers.set("Cache-Control", "no-cache");
  return reply;
}

awaitable<Response> reference_media_handler(std::shared_ptr<AppState> state, Request& request) {
  if (auto refused = refuse_request(*state, request)) co_return std::move(*refused);
  std::optional<std::string> file;
  {
    auto project = co_await state->project->read();
    if (project->has_value()) file = reference_file(*(*project)->session);
  }
  if (!file) co_return json_error(404, "no reference");
  co_return co_await serve_media_file(*file, request);
}

awaitable<Response> stem_media_handler(std::shared_ptr<AppState> state, Request& request) {
  if (auto refused = refuse_request(*state, request)) co_return std::move(*refused);
  const std::string id(request.param("id"));
  std::optional<std::string> file;
  {
    auto project = co_await state->project->read();
    if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
    file = track_file(*(*project)->session, id);
  }
  if (!file) co_return json_error(404, "no such track");
  co_return co_await serve_media_file(*file, request);
}

awaitable<Response> bounce_media_handler(std::shared_ptr<AppState> state, Request& request) {
  if (auto refused = refuse_request(*state, request)) co_return std::move(*refused);
  const std::string rev(request.param("rev"));
  const std::string file(request.param("file"));
  if (!is_safe_file_name(rev) || !is_bounce_file_name(file)) co_return json_error(400, kBadName);
  const auto dir = co_await open_project_dir(*state);
  if (!dir) co_return json_error(409, kNoProjectOpen);
  co_return no_cache(co_await serve_inside(*dir, "bounces/" + rev + "/" + file, request));
}

awaitable<Response> plan_media_handler(std::shared_ptr<AppState> state, Request& request) {
  if (auto refused = refuse_request(*state, request)) co_return std::move(*refused);
  const std::string slug(request.param("slug"));
  const std::string file(request.param("file"));
  if (!is_safe_file_name(slug) || !is_plan_file_name(file)) co_return json_error(400, kBadName);
  const auto dir = co_await open_project_dir(*state);
  if (!dir) co_return json_error(409, kNoProjectOpen);
  co_return no_cache(
      co_await serve_inside(*dir, "bounces/plans/" + slug + "/" + file, request));
}

awaitable<Response> example_media_handler(std::shared_ptr<AppState> state, Request& request) {
  if (auto refused = refuse_request(*state, request)) co_return std::move(*refused);
  const std::string slug(request.param("slug"));
  if (!is_example_slug(slug)) co_return json_error(400, kBadName);
  const auto dir = co_await open_project_dir(*state);
  if (!dir) co_return json_error(409, kNoProjectOpen);
  // The decoded copy the example decoding writes; nothing is decoded here.
  co_return co_await serve_inside(*dir, "examples/.decoded/" + slug + ".wav", request);
}

template <class Fn>
http::Endpoint media_endpoint(std::shared_ptr<AppState> state, Fn fn) {
  // Each handler reads its path and query before it checks the token.
  return http::open_access(http::Endpoint(
      [state = std::move(state), fn](Request& request) { return fn(state, request); }));
}

}  // namespace

void add_files_routes(http::Router& router, std::shared_ptr<AppState> state) {
  mount_file_endpoints(router, state);
  mount_media_endpoints(router, state);
}

void mount_media_endpoints(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/media/reference", media_endpoint(state, reference_media_handler));
  router.get("/media/stem/:id", media_endpoint(state, stem_media_handler));
  router.get("/media/bounce/:rev/:file", media_endpoint(state, bounce_media_handler));
  router.get("/media/plan/:slug/:file", media_endpoint(state, plan_media_handler));
  router.get("/media/example/:slug", media_endpoint(state, example_media_handler));
}

}  // namespace sorvani::files
