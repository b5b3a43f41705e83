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

// Written by hand: the stored form of a measurement keeps its floats
// finite, while the channel writes a value that is not finite as null.
template <>
struct detail::Codec<ExportAudio> {
  static void write(Writer& w, const ExportAudio& audio) {
    w.begin_object();
    w.key("sample_rate");
    w.unsigned_integer(audio.sample_rate);
    w.key("channels");
    w.unsigned_integer(audio.channels);
    w.key("frames");
    w.unsigned_integer(audio.frames);
    w.key("duration_seconds");
    w.f64(audio.duration_seconds);
    w.key("measurements");
    w.begin_array();
    for (const auto& m : audio.measurements) {
      w.element();
      w.begin_object();
      w.key("channel");
      w.string(m.channel);
      w.key("value");
      w.f64(m.value);
      w.key("floor");
      w.f64(m.floor);
      w.key("unit");
      w.string(m.unit);
      w.end_object();
    }
    w.end_array();
    w.key("note");
    if (audio.note) w.string(*audio.note);
    else w.null_value();
    w.end_object();
  }
};

template <>
struct Record<ExportProject> {
  using T = ExportProject;
  static constexpr std::string_view name = "ExportProject";
  static constexpr auto fields = std::tuple{
      field("title", &T::title),       field("tempo", &T::tempo),
      field("devices", &T::devices),   field("channels", &T::channels),
      field("note", &T::note),
  };
};

template <>
struct Record<ExportEvent> {
  using T = ExportEvent;
  static constexpr std::string_view name = "ExportEvent";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),       field("stem", &T::stem),
      field("bytes", &T::bytes),     field("audio", &T::audio),
      field("project", &T::project), field("distinctions", &T::distinctions),
      field("notes", &T::notes),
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

std::string write_export_event(const ExportEvent& event) {
  return json::write_json_compact(event);
}

std::string lag_message_text(std::uint64_t missed) {
  return "this view fell " + std::to_string(missed) + " messages behind and reloaded";
}

}  // namespace sorvani::kernel
