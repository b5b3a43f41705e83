// The tree, browse and project text file routes.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "daw/files/file_save.h"
#include "daw/files/file_tree.h"
#include "daw/files/files_state.h"
#include "daw/files/browse.h"
#include "daw/files/project_paths.h"
#include "daw/files/routes/queries.h"
#include "daw/files/routes/routes.h"
#include "server/kernel/kernel_state.h"
#include "server/state/helpers.h"
#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/http/token.h"
#include "base/json/body.h"
#include "base/json/writer.h"
#include "records/file_bodies.h"
#include "base/fs/document_owners.h"
#include "daw/project/session_store.h"

namespace sorvani::files {
namespace {

using boost::asio::awaitable;
using project::kNoProjectOpen;
using server::AppState;
using server::with_state;
using server::broadcast_event;
using server::check_bearer_token;
using server::json_error;
using server::kTokenRejected;
using server::studio_event;
using http::Request;
using http::Response;

constexpr std::string_view kNotATextFile = "not a text file in this project";

awaitable<Response> tree_handler(std::shared_ptr<AppState> state, Request&) {
  auto project = co_await state->project->read();
  if (!project->has_value()) co_return http::json_reply("[]");
  // Read on the blocking pool while the slot stays held, so no write can
  // change the folder halfway through the listing.
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto job = [dir = (*project)->dir] { return write_tree_json(read_file_tree(dir, dir)); };
  auto tree = co_await async::spawn_blocking(std::move(job));
  project.release();
  if (!tree.ok()) co_return json_error(500, tree.error().message);
  co_return http::json_reply(std::move(tree).value());
}

awaitable<Response> browse_handler(std::shared_ptr<AppState> state, Request& request) {
  auto query = http::extract_query<BrowseQuery>(request, json::read_query<BrowseQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  if (!check_bearer_token(*state, request.headers)) co_return json_error(401, kTokenRejected);
  const std::string folder = choose_browse_folder(query.value().path);
  auto job = [folder] { return browse_folder(folder); };
  auto listed = co_await async::spawn_blocking(std::move(job));
  if (!listed.ok()) co_return json_error(404, listed.error().message);
  co_return http::json_reply(write_browse_reply(listed.value()));
}

awaitable<Response> file_get_handler(std::shared_ptr<AppState> state, Request& request) {
  auto query = http::extract_query<FileQuery>(request, json::read_query<FileQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  if (!check_bearer_token(*state, request.headers)) co_return json_error(401, kTokenRejected);
  const std::string& asked = query.value().path;

  auto project = co_await state->project->read();
  if (!project->has_value()) co_return json_error(409, kNoProjectOpen);
  const auto file = project_text_file((*project)->dir, asked);
  if (!file) co_return json_error(400, kNotATextFile);
  auto source = fs::read_text_file(*file);
  if (!source) co_return json_error(404, source.error().message);
  // The digest goes with the text: a save made over it says so, and is
  // refused once the file holds another.
  co_return http::json_reply(write_file_reply(asked, *source));
}

awaitable<Response> file_put_handler(std::shared_ptr<AppState> state, Request&,
                                     WriteRequest body) {
  std::optional<std::filesystem::path> dir;
  std::string open_name;
  {
    auto project = co_await state->project->read();
    if (project->has_value()) {
      dir = (*project)->dir;
      open_name = (*project)->name;
    }
  }
  if (!dir) co_return json_error(409, kNoProjectOpen);
  // A tab read in another project never writes into this one, whatever
  // it still shows: the file it would replace is not the one it read.
  if (body.project && *body.project != open_name) {
    co_return json_error(409, other_project_text(body.path, *body.project, open_name));
  }
  const auto file = project_text_file(*dir, body.path);
  if (!file) co_return json_error(400, kNotATextFile);

  // Whatever spelling of the path reached it, the file is known by where
  // it lies: the project's documents, and the home's when the project
  // holds it.
  FilesState& files = state->kernel->subsystems.get<FilesState>();
  fs::TextDocumentStore* owner = files.documents.owner_of(
      *file, fs::roots_of(*file, *dir, state->home, state->projects_dir));
  // A document the studio keeps (the session, a render's record, an
  // example's notes, a set, ...) is written by its store.
  auto job = [&files, owner, file = *file, source = std::move(body.source), base = std::move(body.base)] {
    return save_over_base(files, owner, file, source, base);
  };
  Result<RouteSave> saved = co_await async::spawn_blocking(std::move(job));
  if (!saved) co_return json_error(500, saved.error().message);
  if (saved->changed) co_return http::json_reply(write_changed_reply(body.path, *saved->changed), 409);
  if (const fs::DocumentSave& failed = saved->failed) {
    if (failed->fault == fs::DocumentFault::Unreadable) co_return json_error(422, failed->message);
    const std::string told = fs::save_failure_text(body.path, failed->message);
    co_return json_error(http::status_of(fs::told_failure_kind(told)), told);
  }
  broadcast_event(*state, studio_event("file", {{"path", json::Value(body.path)}}));
  co_return http::json_reply(write_saved_reply(saved->digest));
}

}  // namespace

void mount_file_endpoints(http::Router& router, std::shared_ptr<AppState> state) {
  router.get("/api/app/tree", with_state(state, tree_handler));
  // These read their query before the token, so a malformed query is
  // refused for itself whoever sends it.
  router.get("/api/app/browse", http::open_access(with_state(state, browse_handler)));
  router.get("/api/app/file", http::open_access(with_state(state, file_get_handler)));
  router.put("/api/app/file",
             http::json_endpoint<WriteRequest>(
                 read_write_request_body, [state](Request& request, WriteRequest body) {
                   return file_put_handler(state, request, std::move(body));
                 }));
}

}  // namespace sorvani::files
