// The session's reference master: setting or clearing it (through the
// session store, the one writer of session.json), and reading its
// measurements and frame curves, analysed once and then answered from the
// project's cache.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/json/writer.h"
#include "base/text/text.h"
#include "daw/project/session_store.h"
#include "daw/project/stored.h"
#include "daw/render/reference.h"
#include "daw/render/routes/render_routes.h"
#include "daw/render/routes/routes_internal.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::render {
namespace {

using boost::asio::awaitable;
using http::Response;
using server::AppState;
using server::json_error;
using Path = std::filesystem::path;

// 512 times 2^20, that is 536870912: the limit for reading the frame curves, which are held whole
// in memory for the reply.
constexpr std::uint64_t kCurvesReadLimit = 512ull << 20;

// The path as typed or pasted: white space, then double quotes, taken off
// both ends. None when only white space was given (the reference is
// cleared).
std::optional<std::string> typed_path(std::string_view typed) {
  std::string_view path = text::trim(typed);
  // Tested before the quotes come off, so only white space clears the reference; a bare pair of
  // quotes gives an empty path, which is still tried as a file. White space inside the quotes is
  // kept.
  if (path.empty()) return std::nullopt;
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  // An owned copy, since the view points into the caller's text.
  return std::string(path);
}

json::Value reference_value(const Reference& r) {
  json::Value::Object value;
  value.emplace("channels", json::Value(r.channels));
  value.emplace("file", json::Value(r.file));
  value.emplace("frames", json::Value(r.frames));
  value.emplace("name", json::Value(r.name));
  value.emplace("offset", json::Value(r.offset));
  value.emplace("sample_rate", json::Value(r.sample_rate));
  return json::Value(std::move(value));
}

// Made outside the coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<ReferenceCache>> analyse_on_pool(ReferenceAnalysis job) {
  // The job is moved into the closure, so the work on the pool does not refer to this function's
  // parameter, which is gone once it returns.
  return async::spawn_blocking(
      [job = std::move(job)] { return analyse_reference(job.dir, job.reference, job.tempo); });
}

awaitable<Result<Reference>> read_reference_on_pool(Path dir, std::string path, double tempo) {
  return async::spawn_blocking([dir = std::move(dir), path = std::move(path), tempo] {
    return read_reference_file(dir, path, tempo);
  });
}

}  // namespace

awaitable<std::optional<AnalysedReference>> run_reference_analysis(std::shared_ptr<AppState> state) {
  std::optional<ReferenceAnalysis> job;
  {
    // The block ends the read of the project before the wait on the pool, so a long analysis does
    // not hold up changes to the session.
    auto project = co_await state->project->read();
    if (project->has_value()) job = reference_analysis((*project)->dir, *(*project)->session);
  }
  if (!job) co_return std::nullopt;
  // Taken before the job is moved away. The measurements are returned with the reference they were
  // made from, even if the session is given another one during the analysis.
  const Reference reference = job->reference;
  Result<ReferenceCache> analysed = co_await analyse_on_pool(std::move(*job));
  // The reason is dropped here: callers cannot tell a failed analysis from a missing reference or
  // a closed project.
  if (!analysed) co_return std::nullopt;
  co_return AnalysedReference{reference, std::move(analysed.value().measurements)};
}

namespace {

awaitable<void> warm_reference(std::shared_ptr<AppState> state) {
  std::optional<AnalysedReference> analysed = co_await run_reference_analysis(std::move(state));
  if (!analysed) co_return;
  // Built as one string and written in one call, then flushed, because stdout may be buffered when
  // it is not a terminal.
  const std::string line = "  reference   " + analysed->reference.name + " measured\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

async::TaskHandle start_reference_warm_up(std::shared_ptr<AppState> state) {
  // Bound before the pointer is moved into the closure below: the order in which arguments are
  // evaluated is not fixed, so `*state` in the same call could read an emptied pointer. The
  // closure's share keeps the object alive.
  const AppState& s = *state;
  return server::spawn_studio_task(s, "reference warm-up",
                                   [state = std::move(state)] { return warm_reference(state); });
}

awaitable<Response> handle_set_reference(std::shared_ptr<AppState> state, const http::Headers& headers,
                                         SetReference request) {
  if (!server::check_bearer_token(*state, headers)) co_return json_error(401, server::kTokenRejected);
  const std::optional<std::string> path = typed_path(request.file);
  // NaN counts as no offset; other values go on unchanged.
  const double offset_seconds = std::isnan(request.offset_seconds) ? 0.0 : request.offset_seconds;
  // The file is judged whole before the session changes, outside the
  // store's lock: one the readers refuse leaves the reference as it was.
  std::optional<Reference> taken;
  // Without a path `taken` stays empty, and that is what tells reference_change to clear the
  // reference. No file is read then, and whether a project is open is left to the store's update.
  if (path) {
    std::optional<ReferenceAnalysis> reading;
    {
      auto project = co_await state->project->read();
      // Gives the folder and the tempo the file is read with; the session need not have a
      // reference yet, unlike in run_reference_analysis.
      if (project->has_value()) reading = reference_reading((*project)->dir, *(*project)->session);
    }
    if (!reading) co_return json_error(409, project::kNoProjectOpen);
    Result<Reference> read = co_await read_reference_on_pool(reading->dir, *path, reading->tempo);
    // The reader's message is put behind the path as cleaned by typed_path, and the kind is set to
    // refused whatever kind the reader gave.
    if (!read) co_return http::error_reply(Error(ErrorKind::refused, *path + ": " + read.error().message));
    taken = std::move(read).value();
  }
  // The store saves and tells the browsers.
  project::Stored stored = co_await state->project->update(reference_change(std::move(taken), offset_seconds));
  if (!stored.ok()) co_return server::store_refusal_reply(*stored.failure);
  co_return http::json_reply("{\"ok\":true}");
}

awaitable<Response> handle_reference(std::shared_ptr<AppState> state, http::Request& request) {
  if (!server::check_bearer_token(*state, request.headers)) co_return json_error(401, server::kTokenRejected);
  std::optional<AnalysedReference> analysed = co_await run_reference_analysis(state);
  json::Value::Object reply;
  if (analysed) {
    reply.emplace("measurements", to_json_value(analysed->measurements));
    reply.emplace("reference", reference_value(analysed->reference));
  } else {
    // No reference is a normal answer here, with the same two keys: an empty list and null. The
    // frames route answers 404 instead.
    reply.emplace("measurements", json::Value::array());
    reply.emplace("reference", json::Value());
  }
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

awaitable<Response> handle_reference_frames(std::shared_ptr<AppState> state, http::Request& request) {
  if (!server::check_bearer_token(*state, request.headers)) co_return json_error(401, server::kTokenRejected);
  // Run first so that the curves are in the project's cache before they are read below; its
  // measurements are not used here.
  std::optional<AnalysedReference> analysed = co_await run_reference_analysis(state);
  if (!analysed) co_return json_error(404, "no reference");
  // The analysis does not hold the project while it waits, so the project may have been closed
  // since and is tested again.
  auto project = co_await state->project->read();
  if (!project->has_value()) co_return json_error(409, project::kNoProjectOpen);
  const Path file = reference_frames_file((*project)->dir);
  // The path is already built, so the project is let go before the file, which may be large, is
  // read.
  project.release();
  auto bytes = fs::read_own_file(file, kCurvesReadLimit);
  if (!bytes) co_return json_error(404, bytes.error().message);
  // The file's bytes go out as they stand, without being parsed, so the cache file must itself be
  // the JSON the browser expects.
  co_return http::json_reply(std::move(bytes).value());
}

}  // namespace sorvani::render
