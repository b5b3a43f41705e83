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
#include "daw/render/finite_check.h"
#include "daw/render/rendered_samples.h"
#include "graph/graph_state.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_store.h"
#include "integrations/clap_host/clap_host_state.h"
#include "integrations/clap_host/host_child.h"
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
// A plug-in render is held to the ceiling of every render.
static_assert(kLoudestPluginSample == render::kLoudestRenderSample);
// The floor of a note: it is text, and any positive floor would do; the
// smallest normal double says "no resolution to speak of".
constexpr double kNoteFloor = std::numeric_limits<double>::min();

// Whether the client of a request is still there.
StillWanted wanted_by(std::shared_ptr<http::ClientPresence> presence) {
  return [presence = std::move(presence)] { return !presence->gone(); };
}

// The scan runs in the plug-in host program; a bundle that hangs or
// crashes it is logged and passed over, so the producer sees the rest, and
// listed with what happened.
awaitable<Response> list_clap_plugins(std::shared_ptr<KernelState> state, std::shared_ptr<http::ClientPresence> presence) {
  const ClapHostState& host = state->subsystems.get<ClapHostState>();
  const StillWanted still_wanted = wanted_by(std::move(presence));
  ClapScan scanned = co_await scan_plugins_apart(host, still_wanted);
  Result<std::string> written = write_clap_plugins(scanned.plugins, scanned.failed);
  if (!written) co_return http::text_reply(500, written.error().one_line());
  co_return http::json_reply(std::move(written).value());
}

// What the render found: a refusal answered without touching the graph
// (the program, the construct, a parameter), or a render that ran, with
// its measurement or its failure.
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

// The construct's stages, or why there is none to render.
std::variant<std::vector<keltra::KeltraStage>, Refused> construct_stages(const KernelRenderRequest& request) {
  keltra::KeltraParse parsed = keltra::parse_keltra(request.source);
  if (const auto* diagnostic = std::get_if<Diagnostic>(&parsed)) return Refused{diagnostic->message};
  const keltra::KeltraProgram& program = std::get<keltra::KeltraProgram>(parsed);
  for (const keltra::KeltraConstruct& candidate : program.constructs) {
    if (candidate.name != request.construct) continue;
    if (auto refusal = stage_parameter_refusal(candidate.stages)) return Refused{std::move(*refusal)};
    return candidate.stages;
  }
  return Refused{"no construct named " + request.construct};
}

RenderOutcome outcome_of(Result<std::vector<float>> samples, std::uint32_t sample_rate) {
  if (!samples && samples.error().kind == ErrorKind::bad_request) return Refused{samples.error().one_line()};
  if (!samples) return RenderFailed{samples.error().one_line()};
  // Measured on the blocking pool, and released before the graph is locked.
  Rendered rendered{render::analyse_rendered_samples(samples.value(), sample_rate)};
  samples = std::vector<float>();
  return rendered;
}

// The program is read on the blocking pool, the plug-ins scanned and run
// in the plug-in host program, the samples measured on the blocking pool
// again. None when the client left meanwhile: nothing is recorded then.
awaitable<std::optional<RenderOutcome>> render_and_measure(std::shared_ptr<KernelState> state,
                                                           KernelRenderRequest request,
                                                           std::shared_ptr<http::ClientPresence> presence) {
  auto read = [request] { return construct_stages(request); };
  Result<std::variant<std::vector<keltra::KeltraStage>, Refused>> stages = co_await async::spawn_blocking(std::move(read));
  if (!stages) co_return RenderOutcome(RenderFailed{"render task panicked: " + stages.error().one_line()});
  if (auto* refused = std::get_if<Refused>(&stages.value())) co_return RenderOutcome(std::move(*refused));
  const ClapHostState& host = state->subsystems.get<ClapHostState>();
  const StillWanted still_wanted = wanted_by(std::move(presence));
  std::vector<ClapPlugin> plugins = (co_await scan_plugins_apart(host, still_wanted)).plugins;
  if (!still_wanted()) co_return std::nullopt;
  std::vector<keltra::KeltraStage> construct = std::get<std::vector<keltra::KeltraStage>>(std::move(stages).value());
  awaitable<std::optional<Result<std::vector<float>>>> rendering =
      render_apart(host, std::move(plugins), std::move(construct), request.frames, request.sample_rate, still_wanted);
  std::optional<Result<std::vector<float>>> samples = co_await std::move(rendering);
  if (!samples) co_return std::nullopt;
  auto measure = [samples = std::move(*samples), rate = request.sample_rate]() mutable {
    return outcome_of(std::move(samples), rate);
  };
  Result<RenderOutcome> measured = co_await async::spawn_blocking(std::move(measure));
  if (!measured) co_return RenderOutcome(RenderFailed{"render task panicked: " + measured.error().one_line()});
  co_return std::move(measured).value();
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

awaitable<Response> render_construct(std::shared_ptr<KernelState> state, KernelRenderRequest request,
                                     std::shared_ptr<http::ClientPresence> presence) {
  // A size no render may have is refused before anything is parsed, loaded
  // or allocated, and leaves the graph as it was.
  if (auto refusal = render_size_refusal(request.frames, request.sample_rate))
    co_return http::json_reply(write_kernel_render_reply({false, std::move(*refusal)}));
  const std::string node = "construct." + request.construct;
  std::optional<RenderOutcome> finished = co_await render_and_measure(state, std::move(request), std::move(presence));
  // Nobody reads the reply of a client that left.
  if (!finished) co_return http::json_reply(write_kernel_render_reply({false, std::string("the client left")}));
  RenderOutcome outcome = std::move(*finished);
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
  router.get("/api/plugins", [state](Request& request) { return list_clap_plugins(state, request.presence); });
  router.post("/api/render", http::json_endpoint<KernelRenderRequest>(
                                 read_kernel_render_request,
                                 [state](Request& http_request, KernelRenderRequest body) {
                                   return render_construct(state, std::move(body), http_request.presence);
                                 }));
}

}  // namespace sorvani::clap_host
