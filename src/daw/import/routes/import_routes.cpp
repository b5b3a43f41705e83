#include "daw/import/routes/import_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "server/state/helpers.h"
#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "daw/project/folders.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "daw/project/validate.h"
#include "studio/home/home.h"

namespace sorvani::import {
namespace {

using boost::asio::awaitable;
using server::AppState;
using Path = std::filesystem::path;
using server::check_bearer_token;
using server::json_error;
using server::kTokenRejected;

struct ImportJob {
  Path stem_folder;
  std::string slug;
  double tempo = 120.0;
  std::vector<std::string> exclude;
  std::optional<std::string> reference;
  Path project_dir;
  Path last_project_file;
};

struct ImportOutcome {
  // Another import made the folder between the route's check and the job.
  bool name_taken = false;
  project::Project project;
  ImportReport report;
};

// Anything at the path counts, a dangling link included.
bool path_exists(const Path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Blocking: builds the session, then claims the project folder with an
// exclusive mkdir, so two imports of one name never write into the same
// folder, and only then fills it.
Result<ImportOutcome> run_import_job(const ImportJob& job) {
  auto imported = import_stems(job.stem_folder, job.slug, job.tempo, job.exclude,
                                      job.reference);
  if (!imported) return std::move(imported).error();
  StemImport import = std::move(imported).value();
  // A request's tempo, or a stem's rate or length, must not leave a
  // session that later loads or renders refuse.
  if (Status valid = project::validate_session(import.session); !valid) {
    return std::move(valid).error();
  }

  if (Status parent = fs::create_folders(job.project_dir.parent_path()); !parent) {
    return std::move(parent).error();
  }
  if (::mkdir(job.project_dir.c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      ImportOutcome taken;
      taken.name_taken = true;
      return taken;
    }
    return fs::os_error(errno);
  }
  if (Status made = project::init_project_folders(job.project_dir, import.session); !made) {
    return std::move(made).error();
  }
  // The start-up reopens this project next time; a failed write only
  // loses that convenience.
  (void)fs::write_file_atomic(job.last_project_file, job.slug);

  ImportOutcome outcome;
  outcome.project = project::Project{project::project_name(job.project_dir), job.project_dir,
                            std::move(import.session)};
  outcome.report = std::move(import.report);
  return outcome;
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
  return async::spawn_blocking([job = std::move(job)] { return run_import_job(*job); });
}

// The job and what follows it, once the request has passed its checks.
awaitable<http::Response> import_and_open(std::shared_ptr<AppState> state,
                                          std::shared_ptr<const ImportJob> job) {
  const std::string slug = job->slug;
  auto outcome = co_await start_import_job(job);
  if (!outcome) co_return json_error(422, outcome.error().one_line());
  if (outcome->name_taken) co_return json_error(409, project_taken_message(slug));

  // The store makes it the open project and tells the browsers.
  co_await state->project->open(std::move(outcome->project));

  json::Value::Object reply;
  reply.emplace("name", json::Value(slug));
  reply.emplace("report", import_report_value(outcome->report));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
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
  return import_and_open(std::move(state), std::move(job));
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
