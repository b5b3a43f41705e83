#include "studio/tags/summaries.h"

#include <unordered_map>

namespace sorvani::tags {
namespace {

json::Value::Array summary_strings(const std::vector<std::string>& texts) {
  json::Value::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return items;
}

json::Value entity_summary(const Entity& entity) {
  json::Value::Object summary;
  json::Value::Array bars;
  bars.emplace_back(static_cast<std::uint64_t>(entity.start_bar) + 1);
  bars.emplace_back(entity.end_bar);
  summary.emplace("bars", json::Value(std::move(bars)));
  summary.emplace("called", json::Value(summary_strings(entity.deposits)));
  summary.emplace("id", json::Value(entity.id));
  summary.emplace("kind", json::Value(entity.kind));
  summary.emplace("label", json::Value(entity.label));
  summary.emplace("words", json::Value(summary_strings(entity.words)));
  return json::Value(std::move(summary));
}

const Entity* first_entity_with_id(const Graph& graph, const std::string& id) {
  for (const Entity& entity : graph.entities) {
    if (entity.id == id) return &entity;
  }
  return nullptr;
}

}  // namespace

std::optional<json::Value> next_entity_json(const std::vector<std::string>& ids,
                                            std::size_t& position, const Graph& graph) {
  while (position < ids.size()) {
    const Entity* entity = first_entity_with_id(graph, ids[position++]);
    if (entity) return entity_summary(*entity);
  }
  return std::nullopt;
}

json::Value::Array tag_ids_to_value(const std::vector<std::string>& ids, const Graph& graph) {
  json::Value::Array summaries;
  // A long class (every clip of a bar range) looks its ids up in an index
  // of first occurrences instead of walking the entities once per id.
  if (ids.size() <= 16) {
    std::size_t position = 0;
    while (std::optional<json::Value> summary = next_entity_json(ids, position, graph)) {
      summaries.push_back(std::move(*summary));
    }
    return summaries;
  }
  std::unordered_map<std::string_view, const Entity*> first;
  first.reserve(graph.entities.size());
  for (const Entity& entity : graph.entities) first.emplace(entity.id, &entity);
  for (const std::string& id : ids) {
    auto found = first.find(id);
    if (found != first.end()) summaries.push_back(entity_summary(*found->second));
  }
  return summaries;
}

}  // namespace sorvani::tags
