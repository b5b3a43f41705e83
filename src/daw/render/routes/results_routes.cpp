// What the browser reads of past renders: the history of reports, one
// render's frame curves, waveform peaks (of a track, a bounce or the
// reference, cached in the project) and the margins of the keltra targets
// as written now, against the latest render. File work runs on the
// blocking pool, on copies taken under the project's read lock.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/json/body.h"
#include "base/json/writer.h"
#include "daw/files/project_paths.h"
#include "daw/project/documents.h"
#include "daw/project/folders.h"
#include "daw/project/session_store.h"
#include "records/session_files.h"
#include "daw/render/bounce.h"
#include "daw/render/margins.h"
#include "base/fs/own_folder.h"
#include "daw/render/peaks_cache.h"
#include "daw/render/routes/routes_internal.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::render {

struct FramesQuery {
  std::optional<std::string> rev;
};

struct PeaksQuery {
  std::optional<std::string> track;
  std::optional<std::string> rev;
  std::optional<std::string> file;
  bool reference = false;
};

}  // namespace sorvani::render

namespace sorvani::json {

template <>
struct Record<render::FramesQuery> {
  static constexpr std::string_view name = "FramesQuery";
  static constexpr auto fields = Fields{field("rev", &render::FramesQuery::rev, defaulted)};
};

template <>
struct Record<render::PeaksQuery> {
  static constexpr std::string_view name = "PeaksQuery";
  static constexpr auto fields = Fields{
      field("track", &render::PeaksQuery::track, defaulted),
      field("rev", &render::PeaksQuery::rev, defaulted),
      field("file", &render::PeaksQuery::file, defaulted),
      field("reference", &render::PeaksQuery::reference, defaulted),
  };
};

}  // namespace sorvani::json

namespace sorvani::render {
namespace {

using boost::asio::awaitable;
using http::Response;
using server::AppState;
using server::json_error;
using Path = std::filesystem::path;

Response json_file_reply(std::string bytes) { return http::json_reply(std::move(bytes)); }

Response token_refusal() { return json_error(401, server::kTokenRejected); }

awaitable<std::optional<Path>> open_project_dir(AppState& state) {
  auto project = co_await state.project->read();
  if (!project->has_value()) co_return std::nullopt;
  co_return (*project)->dir;
}

// The newest report whose revision can name a folder.
std::optional<RenderReport> latest_report(const Path& dir) {
  for (RenderReport& report : project::list_render_reports(dir)) {
    if (server::is_safe_file_name(report.revision)) return std::move(report);
  }
  return std::nullopt;
}

// A render's curves as its store reads them: 404 with the system's text
// when the file cannot be read, or the reader's when it is not curves.
Response project_json_file(const Path& dir, const std::string& relative) {
  auto file = files::confined_project_path(dir, relative);
  if (!file) return json_error(404, fs::os_error_text(ENOENT));
  auto frames = project::frames_store().load(*file);
  if (!frames) return json_error(404, frames.error().message);
  return json_file_reply(std::move(frames).value().text);
}

// Made outside the coroutines: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<Response>> blocking_reply(std::function<Response()> work) {
  return async::spawn_blocking(std::move(work));
}

Response finish_reply(Result<Response> reply) {
  if (!reply) return json_error(500, reply.error().one_line());
  return std::move(reply).value();
}

Response renders_reply(const Path& dir) {
  return http::json_reply(write_json_reply(project::list_render_reports(dir)));
}

Response frames_reply(const Path& dir, std::optional<std::string> rev) {
  if (!rev) {
    auto latest = latest_report(dir);
    if (!latest) return json_error(404, "nothing rendered yet");
    rev = latest->revision;
  }
  return project_json_file(dir, "bounces/" + *rev + "/frames.json");
}

Response margins_reply(const Path& dir) {
  auto latest = latest_report(dir);
  if (!latest) return http::json_reply("[]");
  json::Value::Object reply;
  reply.emplace("margins", to_json_value(evaluate_margins(dir / "keltra", latest->bounces)));
  reply.emplace("revision", json::Value(latest->revision));
  return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

struct PeaksSource {
  std::string source;
  Path cache;
  Path project;
};

Response peaks_reply(const PeaksSource& chosen) {
  // The cache is read and written in the project's own folder only, never
  // through a link under its name.
  (void)fs::own_folder(chosen.project, ".cache/peaks");
  if (auto cached = fresh_peaks_cache(chosen.cache, chosen.source)) {
    return json_file_reply(std::move(*cached));
  }
  auto built = build_peaks_json(chosen.source, chosen.cache);
  if (!built) return json_error(404, built.error().message);
  return json_file_reply(std::move(built).value());
}

// The peaks are computed (and their cache written) as a job of the runner:
// a dropped request still leaves the cache behind.
awaitable<Result<Response>> peaks_job(const AppState& state, PeaksSource source) {
  return server::run_blocking_job(state, "peaks",
                                  [source = std::move(source)] { return peaks_reply(source); });
}

// Picks the source of the peaks under the read lock: the reference, a file
// of a revision, or a track, in that order. A refusal is the reply.
awaitable<std::variant<PeaksSource, Response>> choose_peaks_source(AppState& state,
                                                                   const PeaksQuery& query) {
  auto project = co_await state.project->read();
  if (!project->has_value()) co_return json_error(409, project::kNoProjectOpen);
  const project::Project& open = **project;
  const Path cache_folder = peaks_cache_folder(open.dir);
  if (query.reference) {
    std::optional<std::string> file = reference_file(*open.session);
    if (!file) co_return json_error(404, "no reference");
    co_return PeaksSource{std::move(*file), cache_folder / "reference.json", open.dir};
  }
  if (!query.track) {
    if (!query.rev || !query.file || !server::is_safe_file_name(*query.rev) ||
        !server::is_safe_file_name(*query.file)) {
      co_return json_error(400, "give track, or rev and file");
    }
    const std::string relative = "bounces/" + *query.rev + "/" + *query.file;
    auto source = files::confined_project_path(open.dir, relative);
    if (!source) co_return json_error(404, relative + ": " + fs::os_error_text(ENOENT));
    co_return PeaksSource{source->string(), cache_folder / (*query.rev + "-" + *query.file + ".json"), open.dir};
  }
  std::optional<std::string> file = track_file(*open.session, *query.track);
  if (!file) co_return json_error(404, "no such track");
  co_return PeaksSource{*file, cache_folder / track_peaks_cache_name(*query.track, *file), open.dir};
}

}  // namespace

awaitable<Response> handle_renders(std::shared_ptr<AppState> state, http::Request& request) {
  if (!server::check_bearer_token(*state, request.headers)) co_return token_refusal();
  const std::optional<Path> dir = co_await open_project_dir(*state);
  if (!dir) co_return http::json_reply("[]");
  const Path folder = *dir;
  std::function<Response()> work = [folder] { return renders_reply(folder); };
  co_return finish_reply(co_await blocking_reply(std::move(work)));
}

awaitable<Response> handle_frames(std::shared_ptr<AppState> state, http::Request& request) {
  auto query = http::extract_query<FramesQuery>(request, json::read_query<FramesQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  if (!server::check_bearer_token(*state, request.headers)) co_return token_refusal();
  const std::optional<Path> dir = co_await open_project_dir(*state);
  if (!dir) co_return json_error(409, project::kNoProjectOpen);
  std::optional<std::string> rev = query.value().rev;
  if (rev && !server::is_safe_file_name(*rev)) co_return json_error(400, "bad revision");
  const Path folder = *dir;
  std::function<Response()> work = [folder, rev] { return frames_reply(folder, rev); };
  co_return finish_reply(co_await blocking_reply(std::move(work)));
}

awaitable<Response> handle_peaks(std::shared_ptr<AppState> state, http::Request& request) {
  auto query = http::extract_query<PeaksQuery>(request, json::read_query<PeaksQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  if (!server::check_bearer_token(*state, request.headers)) co_return token_refusal();
  std::variant<PeaksSource, Response> chosen = co_await choose_peaks_source(*state, query.value());
  if (auto* refusal = std::get_if<Response>(&chosen)) co_return std::move(*refusal);
  const PeaksSource source = std::get<PeaksSource>(std::move(chosen));
  auto running = peaks_job(*state, source);
  co_return finish_reply(co_await std::move(running));
}

awaitable<Response> handle_margins(std::shared_ptr<AppState> state, http::Request& request) {
  if (!server::check_bearer_token(*state, request.headers)) co_return token_refusal();
  const std::optional<Path> dir = co_await open_project_dir(*state);
  if (!dir) co_return json_error(409, project::kNoProjectOpen);
  const Path folder = *dir;
  std::function<Response()> work = [folder] { return margins_reply(folder); };
  co_return finish_reply(co_await blocking_reply(std::move(work)));
}

}  // namespace sorvani::render
