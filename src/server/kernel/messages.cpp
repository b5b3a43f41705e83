#include "server/kernel/messages.h"

#include <tuple>

#include "base/json/record.h"

namespace sorvani::json {

using namespace sorvani::kernel;

template <>
struct Record<KernelStatus> {
  using T = KernelStatus;
  static constexpr std::string_view name = "KernelStatus";
  static constexpr auto fields = std::tuple{
      field("fl_watching", &T::fl_watching),         field("fl_exports_seen", &T::fl_exports_seen),
      field("ollama_endpoint", &T::ollama_endpoint), field("ollama_model", &T::ollama_model),
      field("ollama_models", &T::ollama_models),     field("ollama_reachable", &T::ollama_reachable),
  };
};

// ---- graph deltas, tagged by "kind"

template <>
struct Record<NodeRaised> {
  static constexpr std::string_view name = "GraphDelta::NodeRaised";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("tau", &NodeRaised::tau)};
};
template <>
struct Record<ChunkAttached> {
  static constexpr std::string_view name = "GraphDelta::ChunkAttached";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{field("tau", &ChunkAttached::tau), field("chunk", &ChunkAttached::chunk)};
};
template <>
struct Record<ValueEmitted> {
  static constexpr std::string_view name = "GraphDelta::ValueEmitted";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{field("tau", &ValueEmitted::tau), field("value", &ValueEmitted::value)};
};
template <>
struct Record<EdgeInduced> {
  static constexpr std::string_view name = "GraphDelta::EdgeInduced";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{field("from", &EdgeInduced::from), field("to", &EdgeInduced::to)};
};
template <>
struct Tagged<GraphDelta> {
  static constexpr std::string_view name = "GraphDelta", tag = "kind";
  static constexpr std::array<std::string_view, 4> variants = {"node_raised", "chunk_attached",
                                                               "value_emitted", "edge_induced"};
};

// ---- channel messages, tagged by "type"

template <>
struct Record<HelloMessage> {
  static constexpr std::string_view name = "WsMessage::Hello";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{field("version", &HelloMessage::version), field("record", &HelloMessage::record)};
};
template <>
struct Record<DeltaMessage> {
  static constexpr std::string_view name = "WsMessage::Delta";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("deltas", &DeltaMessage::deltas)};
};
template <>
struct Record<ExportMessage> {
  static constexpr std::string_view name = "WsMessage::Export";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("event", &ExportMessage::event)};
};
template <>
struct Record<StatusMessage> {
  static constexpr std::string_view name = "WsMessage::Status";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("status", &StatusMessage::status)};
};
template <>
struct Record<ErrorMessage> {
  static constexpr std::string_view name = "WsMessage::Error";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("message", &ErrorMessage::message)};
};
template <>
struct Record<AppMessage> {
  static constexpr std::string_view name = "WsMessage::App";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{field("event", &AppMessage::event)};
};
template <>
struct Tagged<WsMessage> {
  static constexpr std::string_view name = "WsMessage", tag = "type";
  static constexpr std::array<std::string_view, 6> variants = {"hello",  "delta", "export",
                                                               "status", "error", "app"};
};

}  // namespace sorvani::json

namespace sorvani::kernel {

std::string write_ws_message(const WsMessage& message) {
  return json::write_json_compact(message);
}

std::string write_kernel_status(const KernelStatus& status) {
  return json::write_json_compact(status);
}

std::string lag_message_text(std::uint64_t missed) {
  return "this view fell " + std::to_string(missed) + " messages behind and reloaded";
}

}  // namespace sorvani::kernel
