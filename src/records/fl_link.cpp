#include "records/fl_link.h"

#include <span>

namespace sorvani {

std::string_view transport_action_text(TransportAction action) {
  auto index = static_cast<std::size_t>(action);
  return index < kTransportActionNames.size() ? kTransportActionNames[index] : "start";
}

bool read_transport_action(const json::ContentReader& c, const json::Content& value,
                           TransportAction& out) {
  using Kind = json::Content::Kind;
  std::span<const std::string_view> names(kTransportActionNames);
  auto choose = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = static_cast<TransportAction>(i);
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

template <>
json::ReadResult<TransportAction> read_json_value(const json::Value& value) {
  return json::read_json_value<TransportAction>(value);
}

}  // namespace sorvani
