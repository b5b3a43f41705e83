// The tree, browse and project text file routes.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "daw/files/file_tree.h"
#include "daw/files/browse.h"
#include "daw/files/project_paths.h"
#include "daw/files/routes/queries.h"
#include "daw/files/routes/routes.h"
#include "server/state/helpers.h"
#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/fs/program_files.h"
#include "base/http/extract.h"
#include "base/http/token.h"
#include "base/json/body.h"
#include "base/json/writer.h"
#include "records/file_bodies.h"
#include "daw/project/documents.h"
#include "daw/project/session_store.h"
#include "daw/project/stored.h"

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

  json::Writer writer(false);
  writer.begin_object();
  writer.key("path");
  writer.string(asked);
  writer.key("source");
  writer.string(*source);
  writer.end_object();
  co_return http::json_reply(writer.take());
}

// True when `file` (a resolved project file) is the project's session.json,
// however the request spelled it ("session.json/", "./session.json", a
// link to it).
bool is_session_file(const std::filesystem::path& dir, const std::filesystem::path& file) {
  const auto session = project_text_file(dir, "session.json");
  return session && *session == file;
}

// The store of the studio's own document at `file` (resolved inside the
// project), whatever spelling of the path reached it.
fs::TextDocumentStore* owned_document(const std::filesystem::path& dir,
                                      const std::filesystem::path& file) {
  auto root = fs::real_path(dir);
  if (!root) return nullptr;
  return project::owned_project_document(file.lexically_relative(*root));
}

awaitable<Response> file_put_handler(std::shared_ptr<AppState> state, Request&,
                                     WriteRequest body) {
  std::optional<std::filesystem::path> dir;
  {
    auto project = co_await state->project->read();
    if (project->has_value()) dir = (*project)->dir;
  }
  if (!dir) co_return json_error(409, kNoProjectOpen);
  const auto file = project_text_file(*dir, body.path);
  if (!file) co_return json_error(400, kNotATextFile);

  if (is_session_file(*dir, *file)) {
    // The session has one writer, which validates it and keeps memory and
    // disk together.
    project::Stored stored = co_await state->project->replace_text(body.source);
    if (!stored.ok()) co_return server::store_refusal_reply(*stored.failure);
  } else if (fs::TextDocumentStore* owner = owned_document(*dir, *file)) {
    // A document the studio keeps (a render's record, its curves) is
    // replaced only by text that reads as one, through its store.
    if (auto failed = owner->save_text(*file, body.source)) {
      co_return json_error(failed->fault == fs::DocumentFault::Unreadable ? 422 : 500,
                           failed->message);
    }
  } else {
    // Programs among them share their writers' lock; held for the write
    // alone, with no wait inside.
    auto one_writer = fs::lock_program_files();
    // A folder that cannot be made shows up as the write's own failure.
    (void)fs::create_folders(file->parent_path());
    if (auto written = fs::write_file_atomic(*file, body.source); !written) {
      co_return json_error(500, written.error().message);
    }
  }
  broadcast_event(*state, studio_event("file", {{"path", json::Value(body.path)}}));
  co_return http::json_reply(R"({"ok":true})");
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
