#include "records/tag_graph.h"

namespace sorvani {

std::string write_json_compact(const Graph& graph) { return json::write_json_compact(graph); }

std::string write_json_reply(const Graph& graph) { return json::write_json_reply(graph); }

template <>
json::ReadResult<Graph> read_json_text(std::string_view text) {
  return json::read_json_text<Graph>(text);
}

json::Value to_json_value(const Stats& stats) { return json::to_json_value(stats); }

std::string write_json_compact(const Deposit& deposit) {
  return json::write_json_compact(deposit);
}

template <>
json::ReadResult<Deposit> read_json_text(std::string_view text) {
  return json::read_json_text<Deposit>(text);
}

}  // namespace sorvani
