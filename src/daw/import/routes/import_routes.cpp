#include "daw/import/routes/import_routes.h"

#include <optional>
#include <system_error>
#include <utility>

#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "base/async/blocking.h"
#include "base/text/text.h"
#include "daw/import/service.h"
#include "daw/project/session_store.h"
#include "studio/home/home.h"

namespace sorvani::import {
namespace {

using boost::asio::awaitable;
using server::AppState;
using Path = std::filesystem::path;
using server::check_bearer_token;
using server::json_error;
using server::kTokenRejected;

// Anything at the path counts, a dangling link included.
bool path_exists(const Path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string project_taken_message(std::string_view slug) {
  return "a project named " + std::string(slug) + " already exists";
}

std::filesystem::path stem_folder_from_text(std::string_view typed) {
  std::string_view folder = text::trim(typed);
  while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
  return std::filesystem::path(std::string(folder));
}

json::Value import_report_value(const ImportReport& report) {
  json::Value::Array skipped;
  skipped.reserve(report.skipped.size());
  for (const auto& s : report.skipped) {
    skipped.emplace_back(json::Value::Array{json::Value(s.file), json::Value(s.reason)});
  }
  json::Value::Object value;
  value.emplace("imported", json::Value(report.imported));
  value.emplace("positioned_by_bext", json::Value(report.positioned_by_bext));
  value.emplace("sample_rate", json::Value(report.sample_rate));
  value.emplace("skipped", json::Value(std::move(skipped)));
  return json::Value(std::move(value));
}

namespace {

awaitable<http::Response> reply_now(http::Response reply) { co_return reply; }

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<ImportOutcome>> start_import_job(std::shared_ptr<const ImportJob> job) {
  return async::spawn_blocking([job = std::move(job)] { return import_project(*job); });
}

// The import's long work under the job runner: the stems and the project
// folder on the blocking pool, then the new project opened. It is the
// studio's work, not the request's: a producer who closes the page
// meanwhile still finds the project made and open. The reply's members are
// its outcome; a name taken meanwhile is a conflict.
awaitable<Result<json::Value::Object>> import_and_open(std::shared_ptr<AppState> state,
                                                      std::shared_ptr<const ImportJob> job) {
  auto outcome = co_await start_import_job(job);
  if (!outcome) {
    // Whatever its steps said, the import refuses; only a name taken
    // meanwhile is a conflict.
    Error refused = std::move(outcome).error();
    refused.kind = ErrorKind::refused;
    co_return refused;
  }
  if (outcome->name_taken) co_return fail(ErrorKind::conflict, project_taken_message(job->slug));

  // The store makes it the open project and tells the browsers.
  co_await state->project->open(std::move(outcome->project));

  json::Value::Object reply;
  reply.emplace("name", json::Value(job->slug));
  reply.emplace("report", import_report_value(outcome->report));
  co_return reply;
}

// Waits for the job and answers with its outcome. The only event the
// import tells is the store's "project", so the job tells none of its own.
awaitable<http::Response> answer_import(std::shared_ptr<AppState> state,
                                        std::shared_ptr<const ImportJob> job) {
  server::JobBody body = [state, job](server::JobProgress) { return import_and_open(state, job); };
  server::JobEvents untold;
  auto waiting = server::run_job_and_wait(server::executor_of(*state), "import",
                                          std::move(untold), std::move(body));
  Result<json::Value::Object> outcome = co_await std::move(waiting);
  if (!outcome) {
    // A failure of the job itself (a throw) is refused like the import's own.
    const int status = outcome.error().kind == ErrorKind::conflict ? 409 : 422;
    co_return json_error(status, outcome.error().one_line());
  }
  co_return http::json_reply(
      json::write_value_compact(json::Value(std::move(outcome).value())));
}

}  // namespace

awaitable<http::Response> handle_projects_import(std::shared_ptr<AppState> state,
                                                 const http::Headers& headers,
                                                 ImportRequest request) {
  // The router checks the token before the body is read; checking again
  // keeps the route closed wherever it is registered.
  if (!check_bearer_token(*state, headers)) return reply_now(json_error(401, kTokenRejected));

  // A slug is lower-case letters, digits and dashes: always one plain name
  // inside the projects folder.
  std::string slug = text::slugify(request.name);
  Path project_dir = state->projects_dir / slug;
  if (path_exists(project_dir)) return reply_now(json_error(409, project_taken_message(slug)));

  auto job = std::make_shared<const ImportJob>(ImportJob{stem_folder_from_text(request.folder),
                                                         std::move(slug),
                                                         request.tempo,
                                                         std::move(request.exclude),
                                                         std::move(request.reference),
                                                         std::move(project_dir),
                                                         home::last_project_path(state->home)});
  return answer_import(std::move(state), std::move(job));
}

void add_import_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post(kImportRoute,
              http::json_endpoint<ImportRequest>(
                  read_import_request_body,
                  [state = std::move(state)](http::Request& request,
                                             ImportRequest body) -> awaitable<http::Response> {
                    return handle_projects_import(state, request.headers, std::move(body));
                  }));
}

}  // namespace sorvani::import
