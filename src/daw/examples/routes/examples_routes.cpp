/*
 * Binds the HTTP paths of sound examples to coroutine handlers that check a request, run the
 * matching example function and turn its result into a JSON reply. Each handler gets the project
 * through open_for and returns its refusal before touching any example. Longer work goes to the
 * blocking pool or a heavy job, and a failure there becomes a status through job_failure or the
 * handler's own mapping. Handlers that change stored examples broadcast studio events, but only
 * after success. add_examples_routes wires it up, with `with` and `with_body` binding the shared
 * state to each handler.
 */
#include "daw/examples/routes/examples_routes.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/heavy.h"
#include "base/json/read_error.h"
#include "base/json/value.h"
#include "daw/examples/service.h"
#include "records/example_bodies.h"
#include "records/replies.h"
#include "records/session_timing.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "server/state/snapshot.h"

namespace sorvani::examples {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using server::AppState;
using server::check_bearer_token;
using server::json_error;
using server::kTokenRejected;
using State = std::shared_ptr<AppState>;

// In bytes: 1024 * 1024 * 1024.
constexpr std::uint64_t kUploadLimit = 1'073'741'824;

// The checks every route of one example makes, in order: the token, the
// slug, an open project. The project's folder and session, or the reply.
struct Opened {
  std::optional<server::ProjectSnapshot> project;
  // Exactly one of the two is set when open_for returns, so a handler that finds no refusal may
  // use `project` without a further test.
  std::optional<Response> refusal;
};

// Routes that name no single example pass nullopt and skip the slug check. The slug is only a
// view, held across the co_await below, so the caller keeps the string alive in its own frame
// until this finishes.
awaitable<Opened> open_for(State state, const Request& request,
                           std::optional<std::string_view> slug) {
  Opened out;
  if (!check_bearer_token(*state, request.headers)) {
    out.refusal = json_error(401, kTokenRejected);
    co_return out;
  }
  // Handlers build file paths from the slug, so a malformed one is turned away before the project
  // is even looked up.
  if (slug && !is_valid_slug(*slug)) {
    out.refusal = json_error(400, "bad name");
    co_return out;
  }
  out.project = co_await server::snapshot_open_project(*state);
  if (!out.project) out.refusal = json_error(409, "no project open");
  co_return out;
}

// A blocking job's own failure (a throw) is the server's fault: 500; a
// name of the project's that something else holds is in the way: 409.
Response job_failure(const Error& error, int status) {
  if (error.kind == ErrorKind::internal || error.kind == ErrorKind::busy || error.kind == ErrorKind::conflict) {
    return http::error_reply(error);
  }
  // Other kinds take the route's own status: 404 from peaks and hits, 422 from profile and match.
  return json_error(status, error.message);
}

awaitable<Response> list_handler(State state, Request& request) {
  Opened opened = co_await open_for(state, request, std::nullopt);
  if (opened.refusal) co_return std::move(*opened.refusal);
  co_return http::json_reply(write_json_reply(list_examples(opened.project->dir)));
}

// The query's `name`, once; the decoder's refusal otherwise. The name is
// the uploaded file's, which the stored files are named after and the
// notes keep: one holding a NUL byte is refused as every path a request
// carries is, never cut short or stored.
std::optional<Response> upload_query_refusal(const Request& request) {
  // Counts every `name` instead of stopping at the first, so that a repeated one is noticed:
  // `?name=a&name=b` gives 2 and is refused as a duplicate. A NUL in any of them is remembered,
  // but a wrong count is reported first.
  int count = 0;
  bool nul = false;
  for (const auto& [key, value] : request.query) {
    if (key != "name") continue;
    ++count;
    nul = nul || value.find('\0') != std::string::npos;
  }
  if (count == 1 && !nul) return std::nullopt;
  const std::string refusal = count == 0 ? "missing field `name`"
                              : count > 1 ? "duplicate field `name`"
                                          : json::kNulInPathText;
  return http::text_reply(400, "Failed to deserialize query string: " + refusal);
}

awaitable<Response> upload_handler(State state, Request& request) {
  if (auto refused = upload_query_refusal(request)) co_return std::move(*refused);
  Opened opened = co_await open_for(state, request, std::nullopt);
  if (opened.refusal) co_return std::move(*opened.refusal);
  // The query check let exactly one `name` through, so the value exists here.
  std::string name(*request.query_value("name"));
  const Path project = opened.project->dir;
  const Path body = request.body_file;
  // The job carries its own copies of the paths and the name, and so does not reach into the
  // request from another thread.
  auto store = [project, name, body] { return store_uploaded_example(project, name, body); };
  Result<ExampleEntry> stored = co_await async::spawn_blocking(std::move(store));
  if (!stored) {
    // Mapped here and not through job_failure because the remaining failures, such as a file that
    // does not decode or a name that is too long, are told with the uploaded name in front.
    if (stored.error().kind == ErrorKind::internal) co_return json_error(500, stored.error().message);
    if (stored.error().kind == ErrorKind::conflict) co_return json_error(409, stored.error().message);
    co_return json_error(422, name + ": " + stored.error().message);
  }
  server::broadcast_event(*state, server::studio_event("examples"));
  server::broadcast_event(*state, server::studio_event("file"));
  co_return http::json_reply(write_json_reply(*stored));
}

awaitable<Response> notes_handler(State state, Request& request, NotesBody body) {
  const std::string slug(request.param("slug"));
  Opened opened = co_await open_for(state, request, slug);
  if (opened.refusal) co_return std::move(*opened.refusal);
  // Runs within the coroutine itself, not on the blocking pool, unlike the upload's store. The
  // body is moved in, so it is empty for this handler afterwards.
  Result<ExampleEntry> saved = save_example_notes(opened.project->dir, slug, std::move(body));
  if (!saved) {
    co_return json_error(saved.error().kind == ErrorKind::not_found ? 404 : 500,
                         saved.error().message);
  }
  // This event names the example that changed; the upload and delete events carry no slug.
  json::Value::Object members;
  members.emplace("slug", json::Value(slug));
  server::broadcast_event(*state, server::studio_event("examples", std::move(members)));
  co_return http::json_reply(write_json_reply(*saved));
}

awaitable<Response> delete_handler(State state, Request& request) {
  const std::string slug(request.param("slug"));
  Opened opened = co_await open_for(state, request, slug);
  if (opened.refusal) co_return std::move(*opened.refusal);
  // A missing example and a notes file that could not be removed both answer 404, as
  // delete_example gives the two the same kind.
  if (Status deleted = delete_example(opened.project->dir, slug); !deleted) {
    co_return json_error(404, deleted.error().message);
  }
  server::broadcast_event(*state, server::studio_event("examples"));
  server::broadcast_event(*state, server::studio_event("file"));
  co_return http::json_reply(std::string(R"({"ok":true})"));
}

awaitable<Response> peaks_handler(State state, Request& request) {
  const std::string slug(request.param("slug"));
  Opened opened = co_await open_for(state, request, slug);
  if (opened.refusal) co_return std::move(*opened.refusal);
  // The peaks may first need the example decoded again, so the whole call goes to the blocking
  // pool.
  auto work = [project = opened.project->dir, slug] { return example_peaks(project, slug); };
  Result<ExamplePeaks> peaks = co_await async::spawn_blocking(std::move(work));
  if (!peaks) co_return job_failure(peaks.error(), 404);
  co_return http::json_reply(json::write_value_compact(peaks_reply(peaks->peaks, peaks->per)));
}

awaitable<Response> hits_handler(State state, Request& request, Span span) {
  const std::string slug(request.param("slug"));
  Opened opened = co_await open_for(state, request, slug);
  if (opened.refusal) co_return std::move(*opened.refusal);
  const Path project = opened.project->dir;
  auto work = [project, slug, span] { return example_hits(project, slug, span); };
  // Finding hits analyses the decoded audio, so it runs as a heavy job under a name, registered
  // with the state, where the peaks use the plain blocking pool.
  auto running = server::run_heavy_job(*state, "example hits", std::move(work));
  Result<std::vector<Hit>> hits = co_await std::move(running);
  if (!hits) co_return job_failure(hits.error(), 404);
  co_return http::json_reply(write_json_reply(*hits));
}

awaitable<Response> profile_handler(State state, Request& request, Pick pick) {
  const std::string slug(request.param("slug"));
  Opened opened = co_await open_for(state, request, slug);
  if (opened.refusal) co_return std::move(*opened.refusal);
  const Path project = opened.project->dir;
  // Loaded before the job starts: a missing example gets its 404 without any heavy work, and what
  // fails later, such as a pick that does not resolve, can answer 422.
  std::optional<ExampleEntry> example = load_example_notes(project, slug);
  if (!example) co_return json_error(404, "no such example");
  auto work = [project, example = std::move(*example), pick] {
    return example_profile(project, example, pick);
  };
  auto running = server::run_heavy_job(*state, "example profile", std::move(work));
  Result<json::Value> reply = co_await std::move(running);
  if (!reply) co_return job_failure(reply.error(), 422);
  co_return http::json_reply(json::write_value_compact(*reply));
}

// The song may be heard up to its end plus its tail; a range past that
// would only render silence, for as long as a number can say.
bool range_inside_song(const Session& session, double to) {
  // A range that ends exactly at the length still passes.
  return to <= session_length_seconds(session);
}

// The example's slug comes from the body here, not from the path. The checks run from cheap to
// costly, and all of them come before the render is started.
awaitable<Response> match_handler(State state, Request& request, MatchRequest body) {
  Opened opened = co_await open_for(state, request, body.example);
  if (opened.refusal) co_return std::move(*opened.refusal);
  std::optional<ExampleEntry> example = load_example_notes(opened.project->dir, body.example);
  if (!example) co_return json_error(404, "no such example");
  // Written as a negated "less than" so that an empty range (from equal to to) and a NaN at either
  // end are refused as well.
  if (!(body.from < body.to)) co_return json_error(422, "the range ends before it starts");
  if (!range_inside_song(*opened.project->session, body.to)) {
    co_return json_error(422, "the range runs past the song's end: choose a range the song plays");
  }
  // Taken after the checks, so the reported seconds cover the wait for a heavy thread and the
  // match itself, but not the validation.
  const auto started = std::chrono::steady_clock::now();
  // Filled by position, so the order must follow the fields of MatchInputs; `from` and `to` are
  // both doubles and would swap without a compile error.
  auto inputs = std::make_shared<MatchInputs>(MatchInputs{std::move(body.pick), std::move(*example),
                                                          body.target, opened.project->dir,
                                                          body.from, body.to});
  // Moves the session out of the snapshot, so the range check above has to come first. The shared
  // pointers let the closure be copied without copying the session or the inputs, and keep both
  // alive until the job is done.
  auto session = std::make_shared<const OwnedSession>(std::move(opened.project->session));
  auto work = [inputs, session] { return run_match(*inputs, **session); };
  Result<json::Value> reply = co_await async::spawn_heavy(std::move(work));
  if (!reply) co_return job_failure(reply.error(), 422);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  json::Value value = std::move(reply).value();
  // Added to the reply afterwards, which needs run_match to give a JSON object.
  value.as_object()["seconds"] = json::Value(took.count());
  co_return http::json_reply(json::write_value_compact(value));
}

// Binds the state to a handler. Each call passes a copy of the shared pointer, so a handler's
// coroutine holds the state itself while it is suspended.
template <class Fn>
http::Endpoint with(State state, Fn fn) {
  return http::Endpoint(
      [state = std::move(state), fn](Request& request) { return fn(state, request); });
}

// T comes first because callers must name it, while the reader and the handler are deduced. The
// handler runs with a body already read into a T and owns it.
template <class T, class Reader, class Fn>
http::Endpoint with_body(State state, Reader reader, Fn fn) {
  return http::json_endpoint<T>(reader, [state = std::move(state), fn](Request& request, T body) {
    return fn(state, request, std::move(body));
  });
}

}  // namespace

void add_examples_routes(http::Router& router, std::shared_ptr<AppState> state) {
  // The path takes bodies of up to a gigabyte, whatever the method: each
  // goes to disk as it arrives, never into memory.
  const std::string spool = (state->home / ".sorvani" / "uploads").string();
  // The spool folder is set before the endpoint is moved into the router. The list route needs one
  // too, since the body limit below belongs to the path and not to a method.
  http::Endpoint list = with(state, list_handler);
  list.spool_folder = spool;
  router.get("/api/app/examples", std::move(list));
  http::Endpoint upload = with(state, upload_handler);
  upload.spool_folder = spool;
  router.post("/api/app/examples", std::move(upload));
  router.body_limit("/api/app/examples", kUploadLimit);
  router.put("/api/app/examples/:slug/notes",
             with_body<NotesBody>(state, read_notes_body, notes_handler));
  router.post("/api/app/examples/:slug/delete", with(state, delete_handler));
  router.get("/api/app/examples/:slug/peaks", with(state, peaks_handler));
  router.post("/api/app/examples/:slug/hits", with_body<Span>(state, read_span_body, hits_handler));
  router.post("/api/app/examples/:slug/profile",
              with_body<Pick>(state, read_pick_body, profile_handler));
  router.post("/api/app/match", with_body<MatchRequest>(state, read_match_body, match_handler));
}

}  // namespace sorvani::examples
