#pragma once
// ruvo's report.json taken into a graph, leniently: a member that is
// missing or of another JSON type gives its default, and an entity key
// that names no document of the corpus is dropped. The report is never
// refused for its shape.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json/value.h"
#include "records/tag_graph.h"
#include "studio/tags/corpus.h"

namespace sorvani::tags {

// The corpus keys of a build, for finding the entity a key of ruvo's
// report names: the entity whose corpus key ends that key ("\" read as
// "/"), so keys written relative to the corpus, with more of the path in
// front, or with "\", all find their document.
class ToolKeys {
 public:
  explicit ToolKeys(const CorpusKeys& keys);
  std::optional<std::string> entity_for_tool_key(std::string_view tool_key) const;

 private:
  std::unordered_map<std::string, std::string> entity_of_key_;
};

// Fills the graph's values, the entities' witnessed values, its concepts,
// its cells and the report's figures in `stats` (pairs, value, certified,
// open, indiscernible, generator, facets, triples, cells). The graph's
// entities must be those the keys were made for.
void take_report(const json::Value& report, const ToolKeys& keys, Graph& graph);

}  // namespace sorvani::tags
