#pragma once
// The entity summaries of the resolve route's reply: for an entity id, an
// object with "bars" ([start_bar + 1, end_bar]), "called" (its deposits),
// "id", "kind", "label" and "words".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "records/tag_graph.h"

namespace sorvani::tags {

// The summary of the next id from `position` on that names an entity of
// the graph (the first entity with that id), moving `position` past it;
// none once the list is exhausted. Ids that name no entity are passed over.
std::optional<json::Value> next_entity_json(const std::vector<std::string>& ids,
                                            std::size_t& position, const Graph& graph);

// Every summary next_entity_json yields for the ids, in order (an id given
// twice gives its summary twice); empty when none names an entity.
json::Value::Array tag_ids_to_value(const std::vector<std::string>& ids, const Graph& graph);

}  // namespace sorvani::tags
