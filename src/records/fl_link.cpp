#include "records/fl_link.h"

#include <span>

#include "base/json/body.h"

namespace sorvani {
namespace {

// A unit variant by name: the name as text, or an object of exactly one
// key naming it whose value is null or an empty object.
bool read_unit_variant(const json::ContentReader& c, const json::Content& value,
                       std::span<const std::string_view> names, std::size_t& out) {
  using Kind = json::Content::Kind;
  auto choose = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = i;
        return true;
      }
    }
    return c.fail(json::json_unknown_variant(name, names));
  };
  if (value.kind == Kind::String) return choose(value.string);
  if (value.kind != Kind::Object) {
    return c.fail(json::content_invalid_type(value, "string or map"));
  }
  if (value.members.size() != 1) {
    return c.fail(json::json_invalid_value("map", "map with a single key"));
  }
  const auto& [name, unit] = value.members.front();
  if (!choose(name)) return false;
  bool empty_object = unit.kind == Kind::Object && unit.members.empty();
  if (unit.kind != Kind::Null && !empty_object) {
    return c.fail(json::content_invalid_type(unit, "unit"));
  }
  return true;
}

// The buffer holds every command line in one piece.
constexpr std::size_t kLineRoom = 128;

}  // namespace

std::string_view transport_action_text(TransportAction action) {
  auto index = static_cast<std::size_t>(action);
  return index < kTransportActionNames.size() ? kTransportActionNames[index] : "start";
}

std::string_view mixer_param_text(MixerParam param) {
  auto index = static_cast<std::size_t>(param);
  return index < kMixerParamNames.size() ? kMixerParamNames[index] : "volume";
}

bool read_transport_action(const json::ContentReader& c, const json::Content& value,
                           TransportAction& out) {
  std::size_t index = 0;
  if (!read_unit_variant(c, value, kTransportActionNames, index)) return false;
  out = static_cast<TransportAction>(index);
  return true;
}

bool read_mixer_param(const json::ContentReader& c, const json::Content& value, MixerParam& out) {
  std::size_t index = 0;
  if (!read_unit_variant(c, value, kMixerParamNames, index)) return false;
  out = static_cast<MixerParam>(index);
  return true;
}

template <>
json::ReadResult<TransportAction> read_json_value(const json::Value& value) {
  return json::read_json_value<TransportAction>(value);
}

std::string_view command_name(const Command& command) { return kCommandNames[command.index()]; }

std::string encode_command_line(const Command& command) {
  json::Writer writer(false);
  writer.text().reserve(kLineRoom);
  json::detail::Codec<Command>::write(writer, command);
  std::string line = writer.take();
  line.push_back('\n');
  return line;
}

json::ReadResult<Command> fl_command_from_json(const json::Value& value) {
  return json::read_json_value<Command>(value);
}

json::ReadResult<ActRequest> read_act_request_body(std::string_view bytes) {
  return json::read_json_body<ActRequest>(bytes);
}

}  // namespace sorvani
