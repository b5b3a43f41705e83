/*
 * Renders acts as JSON Lines text by appending to a string, leaving the quoting of kinds, keys and
 * values to the JSON writer.
 */
#include "engine/records.h"

#include "base/json/writer.h"

namespace ruvo::engine {

std::string act_line(const EngineAct& act) {
  std::string line = "{\"n\":" + std::to_string(act.n) + ",\"kind\":";
  sorvani::json::append_quoted(line, act.kind);
  // Fields of another kind than object add nothing, and the line still closes as an object with n
  // and kind.
  if (act.fields.kind() == sorvani::json::Value::Kind::Object) {
    for (const auto& [key, value] : act.fields.as_object()) {
      line += ',';
      sorvani::json::append_quoted(line, key);
      line += ':';
      line += sorvani::json::write_value_compact(value);
    }
  }
  line += '}';
  return line;
}

std::string record_jsonl(std::span<const EngineAct> acts) {
  std::string text;
  for (const EngineAct& act : acts) {
    text += act_line(act);
    text += '\n';
  }
  return text;
}

}  // namespace ruvo::engine
