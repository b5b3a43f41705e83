#include "studio/tags/report_map.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace sorvani::tags {
namespace {

const json::Value::Array kNoItems;

const json::Value::Array& array_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (!member || member->kind() != json::Value::Kind::Array) return kNoItems;
  return member->as_array();
}

std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (!member || member->kind() != json::Value::Kind::String) return {};
  return member->as_string();
}

bool has_string(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member && member->kind() == json::Value::Kind::String;
}

std::vector<std::string> string_items(const json::Value& object, std::string_view key) {
  std::vector<std::string> items;
  for (const json::Value& item : array_member(object, key)) {
    if (item.kind() == json::Value::Kind::String) items.push_back(item.as_string());
  }
  return items;
}

// Truncated toward zero; negative and NaN give 0, too large the largest.
std::uint64_t count_member(const json::Value& report, std::string_view key) {
  const json::Value* member = report.find(key);
  if (!member) return 0;
  switch (member->kind()) {
    case json::Value::Kind::Unsigned:
      return member->as_unsigned();
    case json::Value::Kind::Float: {
      const double x = member->as_float();
      if (!(x > 0)) return 0;
      if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(x);
    }
    default:
      return 0;
  }
}

double number_member(const json::Value& report, std::string_view key) {
  const json::Value* member = report.find(key);
  if (!member || !member->is_number()) return 0.0;
  const double x = member->as_number();
  return std::isfinite(x) ? x : 0.0;
}

std::uint64_t carriers_of(const json::Value& value) {
  const json::Value* member = value.find("carriers");
  if (!member || member->kind() != json::Value::Kind::Unsigned) return 0;
  return member->as_unsigned();
}

void take_figures(const json::Value& report, Stats& stats) {
  stats.pairs = count_member(report, "pairs");
  stats.certified = count_member(report, "certified");
  stats.open = count_member(report, "open");
  stats.indiscernible = count_member(report, "indiscernible");
  stats.value = number_member(report, "value");
  stats.generator = has_string(report, "generator") ? string_member(report, "generator") : "lexical";
}

// The values, facet after facet; gives the report's value ids to vids.
std::map<std::string, std::string> take_values(const json::Value& report, Graph& graph) {
  std::map<std::string, std::string> vid_of_id;
  const json::Value::Array& facets = array_member(report, "facets");
  for (const json::Value& facet : facets) {
    const std::string property = string_member(facet, "property");
    for (const json::Value& value : array_member(facet, "values")) {
      TagValue taken;
      taken.vid = has_string(value, "vid") ? string_member(value, "vid") : string_member(value, "id");
      taken.facet = property;
      taken.name = string_member(value, "name");
      taken.cues = string_items(value, "cues");
      taken.carriers = carriers_of(value);
      vid_of_id[string_member(value, "id")] = taken.vid;
      graph.values.push_back(std::move(taken));
    }
  }
  graph.stats.facets = facets.size();
  return vid_of_id;
}

void take_triples(const json::Value& report, const ToolKeys& keys,
                  const std::map<std::string, std::string>& vid_of_id, Graph& graph) {
  std::map<std::string, std::set<std::string>> witnessed;
  std::uint64_t counted = 0;
  for (const json::Value& triple : array_member(report, "triples")) {
    if (!has_string(triple, "entity")) continue;
    std::optional<std::string> entity = keys.entity_for_tool_key(string_member(triple, "entity"));
    if (!entity) continue;
    ++counted;
    std::optional<std::string> vid;
    const std::string own = string_member(triple, "vid");
    if (!own.empty()) {
      vid = own;
    } else if (auto found = vid_of_id.find(string_member(triple, "value_id")); found != vid_of_id.end()) {
      vid = found->second;
    }
    if (vid) witnessed[*entity].insert(*vid);
  }
  graph.stats.triples = counted;
  for (Entity& entity : graph.entities) {
    auto found = witnessed.find(entity.id);
    if (found != witnessed.end()) entity.values.assign(found->second.begin(), found->second.end());
  }
}

std::vector<std::string> mapped_entities(const json::Value::Array& items, const ToolKeys& keys) {
  std::vector<std::string> ids;
  for (const json::Value& item : items) {
    if (item.kind() != json::Value::Kind::String) continue;
    if (std::optional<std::string> id = keys.entity_for_tool_key(item.as_string())) {
      ids.push_back(std::move(*id));
    }
  }
  return ids;
}

void take_concepts(const json::Value& report, const ToolKeys& keys, Graph& graph) {
  for (const json::Value& concept_item : array_member(report, "concepts")) {
    Concept taken;
    taken.id = string_member(concept_item, "id");
    taken.names = string_items(concept_item, "names");
    taken.extension = mapped_entities(array_member(concept_item, "extension"), keys);
    taken.broader = string_items(concept_item, "broader");
    graph.concepts.push_back(std::move(taken));
  }
}

void take_cells(const json::Value& report, const ToolKeys& keys, Graph& graph) {
  for (const json::Value& cell : array_member(report, "cells")) {
    if (cell.kind() != json::Value::Kind::Array) continue;
    std::vector<std::string> ids = mapped_entities(cell.as_array(), keys);
    if (ids.size() >= 2) graph.cells.push_back(std::move(ids));
  }
  graph.stats.cells = graph.cells.size();
}

}  // namespace

ToolKeys::ToolKeys(const CorpusKeys& keys) {
  for (const auto& [key, id] : keys) entity_of_key_.emplace(key, id);
}

// A corpus key is "<group>/<name>.md" with no other "/", so a key it ends
// ends in "/<name>.md", and its group ends the key's component before it:
// only those few candidates need looking up, longest group first.
std::optional<std::string> ToolKeys::entity_for_tool_key(std::string_view tool_key) const {
  std::string key(tool_key);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  const std::size_t last = key.rfind('/');
  if (last == std::string::npos) return std::nullopt;
  const std::size_t before = last == 0 ? std::string::npos : key.rfind('/', last - 1);
  const std::size_t group_start = before == std::string::npos ? 0 : before + 1;
  for (std::size_t from = group_start; from <= last; ++from) {
    auto found = entity_of_key_.find(key.substr(from));
    if (found != entity_of_key_.end()) return found->second;
  }
  return std::nullopt;
}

void take_report(const json::Value& report, const ToolKeys& keys, Graph& graph) {
  take_figures(report, graph.stats);
  const std::map<std::string, std::string> vid_of_id = take_values(report, graph);
  take_triples(report, keys, vid_of_id, graph);
  take_concepts(report, keys, graph);
  take_cells(report, keys, graph);
}

}  // namespace sorvani::tags
