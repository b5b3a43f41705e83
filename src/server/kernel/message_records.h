#pragma once
// The descriptors of the status channel's messages: the channel's writer
// and the browser's generated types are made from them.

#include <array>
#include <string_view>
#include <tuple>

#include "base/json/record.h"
#include "records/export_event.h"
#include "records/runtime_graph.h"
#include "server/kernel/messages.h"

namespace sorvani::json {

template <>
struct Record<kernel::KernelStatus> {
  using T = kernel::KernelStatus;
  static constexpr std::string_view name = "KernelStatus";
  static constexpr auto fields = Fields{
      field("fl_watching", &T::fl_watching),
      field("fl_exports_seen", &T::fl_exports_seen),
      field("ollama_endpoint", &T::ollama_endpoint),
      field("ollama_model", &T::ollama_model),
      field("ollama_models", &T::ollama_models),
      field("ollama_reachable", &T::ollama_reachable),
  };
};

// ---- graph deltas, tagged by "kind"

template <>
struct Record<graph::NodeRaised> {
  static constexpr std::string_view name = "GraphDelta::NodeRaised";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("tau", &graph::NodeRaised::tau)};
};
template <>
struct Record<graph::ChunkAttached> {
  static constexpr std::string_view name = "GraphDelta::ChunkAttached";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("tau", &graph::ChunkAttached::tau),
                                        field("chunk", &graph::ChunkAttached::chunk)};
};
template <>
struct Record<graph::ValueEmitted> {
  static constexpr std::string_view name = "GraphDelta::ValueEmitted";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("tau", &graph::ValueEmitted::tau),
                                        field("value", &graph::ValueEmitted::value)};
};
template <>
struct Record<graph::EdgeInduced> {
  static constexpr std::string_view name = "GraphDelta::EdgeInduced";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("from", &graph::EdgeInduced::from),
                                        field("to", &graph::EdgeInduced::to)};
};
template <>
struct Tagged<graph::GraphDelta> {
  static constexpr std::string_view name = "GraphDelta", tag = "kind";
  static constexpr std::array<std::string_view, 4> variants = {"node_raised", "chunk_attached",
                                                               "value_emitted", "edge_induced"};
};

// ---- channel messages, tagged by "type"

template <>
struct Record<kernel::HelloMessage> {
  static constexpr std::string_view name = "WsMessage::Hello";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("version", &kernel::HelloMessage::version),
                                        field("record", &kernel::HelloMessage::record)};
};
template <>
struct Record<kernel::DeltaMessage> {
  static constexpr std::string_view name = "WsMessage::Delta";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("deltas", &kernel::DeltaMessage::deltas)};
};
template <>
struct Record<kernel::ExportMessage> {
  static constexpr std::string_view name = "WsMessage::Export";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("event", &kernel::ExportMessage::event)};
};
template <>
struct Record<kernel::StatusMessage> {
  static constexpr std::string_view name = "WsMessage::Status";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("status", &kernel::StatusMessage::status)};
};
template <>
struct Record<kernel::ErrorMessage> {
  static constexpr std::string_view name = "WsMessage::Error";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("message", &kernel::ErrorMessage::message)};
};
template <>
struct Record<kernel::AppMessage> {
  static constexpr std::string_view name = "WsMessage::App";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("event", &kernel::AppMessage::event)};
};
template <>
struct Tagged<kernel::WsMessage> {
  static constexpr std::string_view name = "WsMessage", tag = "type";
  static constexpr std::array<std::string_view, 6> variants = {"hello",  "delta", "export",
                                                               "status", "error", "app"};
};

}  // namespace sorvani::json
