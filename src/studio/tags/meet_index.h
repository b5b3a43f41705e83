#pragma once
// entity_meets asked of a whole set of entities at once: "does some entity
// of the set meet this one", answered from the set's bar ranges grouped by
// track and by bus with one binary search, never a scan of the set.

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "records/tag_graph.h"

namespace sorvani::tags {

using EntityList = std::vector<const Entity*>;

// Bar ranges sorted by start with the running largest end, so "does any of
// them overlap [start, end)" is one binary search.
class Intervals {
 public:
  void add(const Entity& entity);
  void seal();  // after the last add, before the first question
  bool overlaps(std::uint32_t start, std::uint32_t end) const;

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
  std::vector<std::uint32_t> largest_end_;
};

// Entities whose bus condition can apply (a bus entity naming its bus) are
// few and asked one by one; the rest by track. The set's entities must
// outlive the index.
class MeetIndex {
 public:
  explicit MeetIndex(const EntityList& set);

  // Some B of the set such that A meets B.
  bool met_by(const Entity& a) const;
  // Some A of the set such that A meets B.
  bool meets_any(const Entity& b) const;

 private:
  bool track_side_overlaps(const Entity& e) const;

  std::unordered_set<std::string_view> ids_;
  EntityList all_;
  EntityList named_buses_;
  std::unordered_map<std::string_view, Intervals> by_track_;
  Intervals no_track_;
  Intervals any_track_;
  std::unordered_map<std::string_view, Intervals> by_bus_;
  Intervals no_bus_;
};

}  // namespace sorvani::tags
