#include "server/kernel/kernel_state.h"

#include <utility>

#include "base/fs/document_owners.h"
#include "base/http/token.h"
#include "integrations/fl_link/link.h"
#include "studio/observe/observe.h"

namespace sorvani::kernel {
namespace {

// The store the start-up opened, else one of the record under the root
// (a kernel without a root keeps its graph in memory).
std::shared_ptr<graph::RuntimeStore> runtime_store(std::shared_ptr<graph::RuntimeStore> given,
                                                   const std::filesystem::path& root) {
  if (given) return given;
  graph::RuntimeStoreOptions options;
  if (!root.empty()) options.root = root;
  return graph::RuntimeStore::open(std::move(options));
}

ollama::OllamaClient kernel_ollama_client(const KernelOptions& options) {
  auto client = ollama::build_ollama_client(options.ollama_endpoint, options.ollama_model);
  client.model_list_time_limit = options.model_list_time_limit;
  client.client = std::make_shared<const ollama::HttpClient>(ollama::HttpClient{options.ollama_time_limit});
  return client;
}

ExportWatch initial_exports(const KernelOptions& options) {
  ExportWatch watch;
  watch.watching = options.watching;
  return watch;
}

}  // namespace

KernelState::KernelState(KernelOptions options)
    : token(std::move(options.token)),
      root(std::move(options.root)),
      runtime(runtime_store(std::move(options.runtime), root)),
      events(async::make_broadcast<WsMessage>(options.event_capacity).first),
      ollama(kernel_ollama_client(options)),
      models(ollama::make_model_list_probe(ollama)),
      exports(initial_exports(options)),
      clap_folders(std::move(options.clap_folders)),
      projects(options.projects ? std::move(options.projects) : observe::default_project_reader()),
      export_settle(options.export_settle),
      fl_link(options.fl_link ? std::move(options.fl_link) : fl_link::make_fl_link()),
      documents(std::make_shared<fs::DocumentOwners>()) {}

std::shared_ptr<KernelState> make_kernel_state(KernelOptions options) {
  return std::make_shared<KernelState>(std::move(options));
}

bool check_kernel_bearer(const http::Headers& headers, std::string_view token) {
  return http::bearer_matches(headers, token);
}

http::Response unauthorized_response() {
  return http::json_reply(
      R"({"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"})",
      401);
}

void publish(KernelState& state, WsMessage message) { state.events.send(std::move(message)); }

void publish_studio_event(KernelState& state, json::Value event) {
  publish(state, AppMessage{std::move(event)});
}

}  // namespace sorvani::kernel
