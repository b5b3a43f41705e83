/*
 * Saves and reads back the runtime graph, and turns single nodes and values into JSON, all through
 * the generic codec.
 */
#include "records/runtime_graph.h"

namespace sorvani {

std::string write_json_pretty(const RuntimeSnapshot& snapshot) {
  return json::write_json_pretty(snapshot);
}

template <>
json::ReadResult<RuntimeSnapshot> read_json_text(std::string_view text) {
  return json::read_json_text<RuntimeSnapshot>(text);
}

json::Value to_json_value(const Node& node) { return json::to_json_value(node); }

// Value here is sorvani's emitted value, not the json::Value it is turned into.
json::Value to_json_value(const Value& value) { return json::to_json_value(value); }

}  // namespace sorvani
