#include "integrations/clap_host/routes/clap_host_routes.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/blocking.h"
#include "daw/render/rendered_samples.h"
#include "graph/graph_state.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_store.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/plugins.h"
#include "integrations/clap_host/render.h"
#include "integrations/clap_host/render_request.h"
#include "lang/keltra/program.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::clap_host {
namespace {

using boost::asio::awaitable;
using http::Request;
using http::Response;
using kernel::KernelState;

constexpr const char* kOrigin = "clap_render";
// The floor of a note: it is text, and any positive floor would do; the
// smallest normal double says "no resolution to speak of".
constexpr double kNoteFloor = std::numeric_limits<double>::min();

// A scan job that breaks off answers an empty list: the producer sees no
// plug-ins rather than an error about the scan.
awaitable<Response> list_clap_plugins(std::shared_ptr<KernelState> state) {
  auto scan = [folders = state->subsystems.get<ClapHostState>().folders] { return scan_clap_plugins(folders); };
  Result<std::vector<ClapPlugin>> scanned = co_await async::spawn_blocking(std::move(scan));
  const std::vector<ClapPlugin> none;
  Result<std::string> written = write_clap_plugins(scanned ? scanned.value() : none);
  if (!written) co_return http::text_reply(500, written.error().one_line());
  co_return http::json_reply(std::move(written).value());
}

// What the render job found: a refusal answered without touching the graph
// (the program, the construct), or a render that ran, with its measurement
// or its failure.
struct Refused {
  std::string error;
};
struct Rendered {
  render::RenderedMeasurement measurement;
};
struct RenderFailed {
  std::string error;
};
using RenderOutcome = std::variant<Refused, Rendered, RenderFailed>;

RenderOutcome render_and_measure(const std::vector<std::filesystem::path>& folders,
                                 const KernelRenderRequest& request) {
  keltra::KeltraParse parsed = keltra::parse_keltra(request.source);
  if (const auto* diagnostic = std::get_if<Diagnostic>(&parsed)) return Refused{diagnostic->message};
  const keltra::KeltraProgram& program = std::get<keltra::KeltraProgram>(parsed);
  const keltra::KeltraConstruct* construct = nullptr;
  for (const keltra::KeltraConstruct& candidate : program.constructs) {
    if (candidate.name == request.construct) {
      construct = &candidate;
      break;
    }
  }
  if (!construct) return Refused{"no construct named " + request.construct};
  Result<std::vector<float>> samples =
      render_construct_with_clap(folders, construct->stages, request.frames, request.sample_rate);
  if (!samples && samples.error().kind == ErrorKind::bad_request) return Refused{samples.error().one_line()};
  if (!samples) return RenderFailed{samples.error().one_line()};
  // Measured here, on the blocking pool, and released before the graph is
  // locked.
  Rendered rendered{render::analyse_rendered_samples(samples.value(), request.sample_rate)};
  samples = std::vector<float>();
  return rendered;
}

void emit_note(graph::RuntimeGraph& graph, const std::string& node, const std::string& text) {
  if (auto value = graph::new_graph_value(node + ".note", json::Value(text), kNoteFloor, "",
                                          ValueKind::anomaly, kOrigin))
    graph::emit_value(graph, node, std::move(*value), node);
}

void record_render(graph::RuntimeGraph& graph, const std::string& node, const RenderOutcome& outcome) {
  graph::attach_chunk(graph, node, kOrigin);
  if (const auto* failed = std::get_if<RenderFailed>(&outcome)) {
    emit_note(graph, node, failed->error);
    return;
  }
  const render::RenderedMeasurement& measured = std::get<Rendered>(outcome).measurement;
  for (const Measurement& m : measured.measurements) {
    if (auto value = graph::new_number_value(m.channel, m.value, m.floor, m.unit, kOrigin))
      graph::emit_value(graph, node, std::move(*value), node);
  }
  if (measured.note) emit_note(graph, node, *measured.note);
}

awaitable<Response> render_construct(std::shared_ptr<KernelState> state, KernelRenderRequest request) {
  // A size no render may have is refused before anything is parsed, loaded
  // or allocated, and leaves the graph as it was.
  if (auto refusal = render_size_refusal(request.frames, request.sample_rate))
    co_return http::json_reply(write_kernel_render_reply({false, std::move(*refusal)}));
  const std::string node = "construct." + request.construct;
  auto job = [folders = state->subsystems.get<ClapHostState>().folders, request = std::move(request)] {
    return render_and_measure(folders, request);
  };
  Result<RenderOutcome> finished = co_await async::spawn_blocking(std::move(job));
  RenderOutcome outcome = finished ? std::move(finished).value()
                                   : RenderOutcome(RenderFailed{"render task panicked: " + finished.error().one_line()});
  if (auto* refused = std::get_if<Refused>(&outcome))
    co_return http::json_reply(write_kernel_render_reply({false, std::move(refused->error)}));

  std::function<void(graph::RuntimeGraph&)> record = [&node, &outcome](graph::RuntimeGraph& g) {
    record_render(g, node, outcome);
  };
  std::vector<graph::GraphDelta> deltas = co_await state->subsystems.get<graph::GraphState>().runtime->change(
      std::move(record));
  if (!deltas.empty()) kernel::publish(*state, kernel::DeltaMessage{std::move(deltas)});
  KernelRenderReply reply;
  if (const auto* failed = std::get_if<RenderFailed>(&outcome)) reply.error = failed->error;
  reply.rendered = !reply.error;
  co_return http::json_reply(write_kernel_render_reply(reply));
}

}  // namespace

void add_clap_host_routes(http::Router& router, std::shared_ptr<KernelState> state) {
  router.get("/api/plugins", [state](Request&) { return list_clap_plugins(state); });
  router.post("/api/render", http::json_endpoint<KernelRenderRequest>(
                                 read_kernel_render_request,
                                 [state](Request&, KernelRenderRequest body) {
                                   return render_construct(state, std::move(body));
                                 }));
}

}  // namespace sorvani::clap_host
