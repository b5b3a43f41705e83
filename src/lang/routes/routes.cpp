#include "lang/routes/routes.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/async/heavy.h"
#include "base/fs/document_owners.h"
#include "base/fs/fs.h"
#include "base/http/extract.h"
#include "base/json/writer.h"
#include "daw/files/file_save.h"
#include "daw/files/files_state.h"
#include "lang/check/check.h"
#include "lang/lexer/forms.h"
#include "lang/routes/program_files.h"
#include "lang/routes/run.h"
#include "records/check_report.h"
#include "records/file_bodies.h"
#include "records/program_bodies.h"
#include "graph/graph_state.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_store.h"
#include "records/runtime_graph.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/program_paths.h"
#include "studio/home/home.h"

namespace sorvani::lang {

using namespace sorvani::check;
using namespace sorvani::lexer;

namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using kernel::KernelState;

// A JSON endpoint whose body is read on the blocking pool: decoding a
// program of a megabyte out of its JSON string is work of the same size as
// checking it, and the workers serve the rest of the studio meanwhile. The
// refusals are the body rules' own.
template <class T, class Reader, class Fn>
http::Endpoint pooled_json_endpoint(Reader reader, Fn fn) {
  http::Endpoint endpoint([reader, fn](Request& request) -> awaitable<Response> {
    if (!http::has_json_content_type(request.headers)) co_return http::unsupported_media_type();
    auto decode = [reader, body = request.body]() -> http::Extracted<T> {
      json::ReadResult<T> read = reader(std::string_view(body));
      if (!read.ok()) return http::json_refusal(read.error());
      return std::move(read).value();
    };
    Result<http::Extracted<T>> decoded = co_await async::spawn_blocking(std::move(decode));
    if (!decoded) co_return http::json_error(500, decoded.error().one_line());
    if (!decoded.value().ok()) co_return std::move(decoded).value().refusal();
    co_return co_await fn(request, std::move(decoded).value().value());
  });
  endpoint.json_body = true;
  endpoint.body_record = http::body_record_name<T>();
  return endpoint;
}

// The same for a check or a run: the decode and the work after it hold one
// place in the heavy lane, so a burst of them waits in its line (refused
// once the line is full) while the rest of the studio goes on answering.
template <class T, class Reader, class Fn>
http::Endpoint heavy_json_endpoint(Reader reader, Fn fn) {
  http::Endpoint endpoint([reader, fn](Request& request) -> awaitable<Response> {
    if (!http::has_json_content_type(request.headers)) co_return http::unsupported_media_type();
    Result<async::HeavyPlace> place = co_await async::take_heavy_place();
    if (!place) co_return http::error_reply(place.error());
    auto decode = [reader, body = std::move(request.body)]() -> http::Extracted<T> {
      json::ReadResult<T> read = reader(std::string_view(body));
      if (!read.ok()) return http::json_refusal(read.error());
      return std::move(read).value();
    };
    Result<http::Extracted<T>> decoded = co_await async::spawn_heavy(*place, std::move(decode));
    if (!decoded) co_return http::json_error(500, decoded.error().one_line());
    if (!decoded.value().ok()) co_return std::move(decoded).value().refusal();
    co_return co_await fn(*place, std::move(decoded).value().value());
  });
  endpoint.json_body = true;
  endpoint.body_record = http::body_record_name<T>();
  return endpoint;
}

// A program above the ceiling is refused before anything reads it.
std::optional<Response> too_large(std::string_view source) {
  if (source.size() <= kLargestProgramBytes) return std::nullopt;
  return http::json_error(413, program_too_large(source.size()));
}

// Checking (and writing the report of) a program of up to a megabyte
// takes a while: it runs on the heavy lane, so the workers go on serving
// the studio's other requests meanwhile.
awaitable<Response> check_source(std::shared_ptr<KernelState> state, const async::HeavyPlace& place,
                                 SourceRequest body) {
  if (auto refusal = too_large(body.source)) co_return std::move(*refusal);
  auto job = [body = std::move(body), resolution = state->resolution] {
    return write_json_reply(check_program(body.language, body.source, resolution));
  };
  Result<std::string> written = co_await async::spawn_heavy(place, std::move(job));
  co_return http::json_reply(std::move(written));
}

awaitable<Response> save_program_file(std::shared_ptr<KernelState> state, WriteRequest body) {
  if (auto refusal = too_large(body.source)) co_return std::move(*refusal);
  std::optional<std::filesystem::path> file = kernel::resolve_program_path(state->root, body.path);
  if (!file) co_return http::json_error(400, kernel::kOutsideWorkspace);
  files::FilesState& files = state->subsystems.get<files::FilesState>();
  fs::TextDocumentStore* owner = files.documents.owner_of(
      *file, fs::roots_of(*file, std::nullopt, state->root, home::projects_dir(state->root)));
  // Program texts are written whole through a temporary file and a
  // rename, so a listing or a reader never sees half a program. A link
  // under the program folders may lead to a document the studio keeps
  // elsewhere in the root (a project's, a set's): its store writes it.
  // A save made over what its writer read is refused once the file holds
  // another text, as on the project's file route; the programs here lie
  // in the root, not in a project, so `project` says nothing to it.
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto job = [&files, owner, file = std::move(*file), source = std::move(body.source),
              base = std::move(body.base)] {
    return files::save_over_base(files, owner, file, source, base);
  };
  Result<files::RouteSave> saved = co_await async::spawn_blocking(std::move(job));
  if (!saved) co_return http::json_error(500, saved.error().one_line());
  if (saved->changed) co_return http::json_reply(files::write_changed_reply(body.path, *saved->changed), 409);
  if (const fs::DocumentSave& failed = saved->failed) {
    if (failed->fault == fs::DocumentFault::Unreadable) co_return http::json_error(422, failed->message);
    const std::string told = fs::save_failure_text(body.path, failed->message);
    co_return http::json_error(http::status_of(fs::told_failure_kind(told)), told);
  }
  co_return http::json_reply(files::write_saved_reply(saved->digest));
}

// Parses and checks the program once, on the heavy lane and outside
// the graph's lock; records an accepted one in the runtime graph (the store
// saves the record afterwards, outside the graph's lock) and publishes the
// changes; a refused program only reads the graph's totals.
awaitable<Response> run_program(std::shared_ptr<KernelState> state, const async::HeavyPlace& place,
                                SourceRequest body) {
  if (auto refusal = too_large(body.source)) co_return std::move(*refusal);
  auto check = [body = std::move(body), resolution = state->resolution] {
    return parse_and_check(body.language, body.source, resolution);
  };
  Result<CheckedProgram> checked = co_await async::spawn_heavy(place, std::move(check));
  if (!checked) co_return http::json_error(500, checked.error().one_line());
  RunReply reply;
  reply.check = std::move(checked.value().report);
  const std::optional<ParsedProgram> program = std::move(checked.value().program);
  if (!reply.check.accepted) {
    // Named first: g++ 12 mishandles a lambda temporary inside co_await.
    std::function<void(const graph::RuntimeGraph&)> look = [&reply](const graph::RuntimeGraph& g) {
      reply.report = graph::graph_summary(g);
    };
    co_await state->subsystems.get<graph::GraphState>().runtime->read(std::move(look));
    co_return http::json_reply(write_run_reply(reply));
  }
  std::function<void(graph::RuntimeGraph&)> record = [&reply, &program](graph::RuntimeGraph& g) {
    RunRecord run = record_program_run(g, *program);
    reply.emissions = std::move(run.emissions);
    reply.decline = std::move(run.decline);
    reply.report = graph::graph_summary(g);
  };
  std::vector<graph::GraphDelta> deltas = co_await state->subsystems.get<graph::GraphState>().runtime->change(
      std::move(record));
  if (!deltas.empty()) kernel::publish(*state, kernel::DeltaMessage{std::move(deltas)});
  co_return http::json_reply(write_run_reply(reply));
}

}  // namespace

void add_lang_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.post("/api/check", heavy_json_endpoint<SourceRequest>(
                                read_source_request_body,
                                [state](const async::HeavyPlace& place, SourceRequest body) {
                                  return check_source(state, place, std::move(body));
                                }));
  router.post("/api/file", pooled_json_endpoint<WriteRequest>(
                               read_write_request_body,
                               [state](Request&, WriteRequest body) { return save_program_file(state, std::move(body)); }));
  router.post("/api/run", heavy_json_endpoint<SourceRequest>(
                              read_source_request_body,
                              [state](const async::HeavyPlace& place, SourceRequest body) {
                                return run_program(state, place, std::move(body));
                              }));
  mount_program_file_endpoints(router, state);
}

}  // namespace sorvani::lang
