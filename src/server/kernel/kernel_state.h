#pragma once
// The kernel's shared state, one per process: what every kernel route and
// the status channel read, and the event broadcast the browsers hear. The
// routes over it live in their subsystems; the module list gathers them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/broadcast.h"
#include "base/async/mutex.h"
#include "base/http/router.h"
#include "base/json/value.h"
#include "graph/runtime_store.h"
#include "integrations/fl_link/fl_link_fwd.h"
#include "integrations/ollama/model_probe.h"
#include "integrations/ollama/ollama.h"
#include "records/runtime_graph.h"
#include "server/kernel/messages.h"

namespace sorvani::observe {
class ProjectReader;
}
namespace sorvani::fs {
class DocumentOwners;
}

namespace sorvani::kernel {

inline constexpr double kResolution = 1e-9;
inline constexpr std::size_t kStudioEventCapacity = 512;
inline constexpr std::size_t kServeEventCapacity = 256;
inline constexpr std::size_t kExportHistoryLimit = 500;
// How long an exported render must stay unchanged before it is measured.
inline constexpr std::chrono::milliseconds kExportSettle{1000};

// What the render watcher has seen and kept.
struct ExportWatch {
  std::deque<ExportEvent> history;  // oldest first, at most kExportHistoryLimit
  std::optional<std::filesystem::path> watching;
  std::set<std::string> seen;  // "<path>|<mtime in unix ms>"
};

using EventSender = async::BroadcastSender<WsMessage>;
using EventReceiver = async::BroadcastReceiver<WsMessage>;

struct KernelOptions {
  std::string token;              // the pairing token; empty: nothing is let in
  std::filesystem::path root;     // .sorvani/runtime.json lives under it
  std::string ollama_endpoint{ollama::kDefaultEndpoint};
  std::string ollama_model{ollama::kDefaultModel};
  // The limit of every Ollama request but the model list; tests shorten it.
  std::chrono::milliseconds ollama_time_limit = ollama::kRequestTimeLimit;
  std::size_t event_capacity = kStudioEventCapacity;
  std::optional<std::filesystem::path> watching;  // the watched render folder
  std::vector<std::filesystem::path> clap_folders;
  // The runtime graph and its record, when the caller opened it already;
  // none: the record under `root` (a graph in memory only without a root).
  std::shared_ptr<graph::RuntimeStore> runtime;
  // The limit of the status' model-list request; tests shorten it.
  std::chrono::milliseconds model_list_time_limit = ollama::kModelListTimeLimit;
  // What reads the FL Studio project beside a render; none: this build's
  // own reader.
  std::shared_ptr<const observe::ProjectReader> projects;
  std::chrono::milliseconds export_settle = kExportSettle;
  // The FL link whose slot the act and status routes use; none: a link
  // with an empty slot and no listener, as the studio has.
  std::shared_ptr<fl_link::FlLink> fl_link;
};

struct KernelState {
  explicit KernelState(KernelOptions options);

  const std::string token;
  const std::filesystem::path root;
  const double resolution = kResolution;
  // The runtime graph, and the one writer of runtime.json.
  const std::shared_ptr<graph::RuntimeStore> runtime;
  // Every publisher sends here; every /ws session subscribes.
  EventSender events;
  const ollama::OllamaClient ollama;
  // The one model-list request the status and every greeting share.
  const std::shared_ptr<ollama::ModelListProbe> models;
  async::Mutex<ExportWatch> exports;
  const std::vector<std::filesystem::path> clap_folders;
  const std::shared_ptr<const observe::ProjectReader> projects;
  const std::chrono::milliseconds export_settle;
  const std::shared_ptr<fl_link::FlLink> fl_link;
  // Which store owns each document the studio keeps, for the file routes
  // (the module list fills it).
  const std::shared_ptr<fs::DocumentOwners> documents;
};

std::shared_ptr<KernelState> make_kernel_state(KernelOptions options);

// The Authorization header carries "Bearer <token>" (trimmed, compared in
// constant time); an empty token never matches.
bool check_kernel_bearer(const http::Headers& headers, std::string_view token);
// 401 {"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"}
http::Response unauthorized_response();

// Publishes on the event broadcast; dropped when no view listens.
void publish(KernelState& state, WsMessage message);
// A studio event (a JSON object with a "kind") as an "app" message.
void publish_studio_event(KernelState& state, json::Value event);

}  // namespace sorvani::kernel
