#pragma once
// The messages of the status channel (/ws) and of the kernel's event
// broadcast: one JSON object per message, tagged by "type" and written
// compact as one WebSocket text frame.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "records/export_event.h"
#include "graph/runtime_graph.h"

namespace sorvani::kernel {

using graph::ChunkAttached;
using graph::EdgeInduced;
using graph::GraphDelta;
using graph::NodeRaised;
using graph::ValueEmitted;

// The daemon's version as the hello message gives it.
inline constexpr std::string_view kChannelVersion = "0.2.0";

// What the kernel is connected to right now (GET /api/status and the
// channel's "status" message).
struct KernelStatus {
  std::optional<std::string> fl_watching;  // null when no folder is watched
  std::uint64_t fl_exports_seen = 0;
  std::string ollama_endpoint;
  std::string ollama_model;
  std::vector<std::string> ollama_models;
  bool ollama_reachable = false;
};

struct HelloMessage {
  std::string version{kChannelVersion};
  std::uint64_t record = 0;
};
struct DeltaMessage {
  std::vector<GraphDelta> deltas;
};
struct ExportMessage {
  ExportEvent event;
};
struct StatusMessage {
  KernelStatus status;
};
struct ErrorMessage {
  std::string message;
};
// A studio event (a JSON object with a "kind"), relayed unchanged.
struct AppMessage {
  json::Value event;
};

struct WsMessage
    : std::variant<HelloMessage, DeltaMessage, ExportMessage, StatusMessage, ErrorMessage,
                   AppMessage> {
  using variant::variant;
};

// The compact JSON text of one message. Numbers that are not finite are
// written as null.
std::string write_ws_message(const WsMessage& message);
std::string write_kernel_status(const KernelStatus& status);

// The error a view gets when it fell `missed` messages behind the channel.
std::string lag_message_text(std::uint64_t missed);

}  // namespace sorvani::kernel
