#include "lang/routes/routes.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/json/writer.h"
#include "lang/check/check.h"
#include "lang/routes/program_files.h"
#include "lang/routes/run.h"
#include "records/check_report.h"
#include "records/file_bodies.h"
#include "records/program_bodies.h"
#include "graph/runtime_graph.h"
#include "records/runtime_graph.h"
#include "server/kernel/kernel_state.h"
#include "server/kernel/program_paths.h"

namespace sorvani::lang {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using check::check_program;
using kernel::KernelState;

// Program texts are written whole through a temporary file and a rename,
// so a listing or a reader never sees half a program.
Status write_program_file(const std::filesystem::path& file, const std::string& source) {
  // A folder that cannot be made shows in the write's own error.
  (void)fs::create_folders(file.parent_path());
  return fs::write_file_atomic(file, source);
}

awaitable<Response> check_source(std::shared_ptr<KernelState> state, SourceRequest body) {
  const CheckReport report = check_program(body.language, body.source, state->resolution);
  co_return http::json_reply(write_json_reply(report));
}

awaitable<Response> save_program_file(std::shared_ptr<KernelState> state, WriteRequest body) {
  std::optional<std::filesystem::path> file = kernel::resolve_program_path(state->root, body.path);
  if (!file) co_return http::json_error(400, kernel::kOutsideWorkspace);
  // A named job: g++ 12 mishandles a capturing temporary inside co_await.
  auto job = [file = std::move(*file), source = std::move(body.source)] {
    return write_program_file(file, source);
  };
  Status written = co_await async::spawn_blocking(std::move(job));
  if (!written) co_return http::json_error(500, written.error().one_line());
  co_return http::json_reply(R"({"ok":true})");
}

// Records an accepted program in the runtime graph (the store saves the
// record afterwards, outside the graph's lock) and publishes the changes; a
// refused program only reads the graph's totals.
awaitable<Response> run_program(std::shared_ptr<KernelState> state, SourceRequest body) {
  RunReply reply;
  reply.check = check_program(body.language, body.source, state->resolution);
  if (!reply.check.accepted) {
    // Named first: g++ 12 mishandles a lambda temporary inside co_await.
    std::function<void(const graph::RuntimeGraph&)> look = [&reply](const graph::RuntimeGraph& g) {
      reply.report = graph::graph_summary(g);
    };
    co_await state->runtime->read(std::move(look));
    co_return http::json_reply(write_run_reply(reply));
  }
  std::function<void(graph::RuntimeGraph&)> record = [&reply, &body](graph::RuntimeGraph& g) {
    RunRecord run = record_program_run(g, body.language, body.source);
    reply.emissions = std::move(run.emissions);
    reply.decline = std::move(run.decline);
    reply.report = graph::graph_summary(g);
  };
  std::vector<graph::GraphDelta> deltas = co_await state->runtime->change(std::move(record));
  if (!deltas.empty()) kernel::publish(*state, kernel::DeltaMessage{std::move(deltas)});
  co_return http::json_reply(write_run_reply(reply));
}

}  // namespace

void add_lang_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.post("/api/check", http::json_endpoint<SourceRequest>(
                                read_source_request_body,
                                [state](Request&, SourceRequest body) { return check_source(state, std::move(body)); }));
  router.post("/api/file", http::json_endpoint<WriteRequest>(
                               read_write_request_body,
                               [state](Request&, WriteRequest body) { return save_program_file(state, std::move(body)); }));
  router.post("/api/run", http::json_endpoint<SourceRequest>(
                              read_source_request_body,
                              [state](Request&, SourceRequest body) { return run_program(state, std::move(body)); }));
  add_program_file_endpoints(router, state);
}

}  // namespace sorvani::lang
