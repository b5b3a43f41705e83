#include "studio/tags/meet_index.h"

#include <algorithm>

#include "studio/tags/resolve.h"

namespace sorvani::tags {

void Intervals::add(const Entity& entity) {
  spans_.emplace_back(entity.start_bar, entity.end_bar);
}

void Intervals::seal() {
  std::sort(spans_.begin(), spans_.end());
  largest_end_.resize(spans_.size());
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    largest = std::max(largest, spans_[i].second);
    largest_end_[i] = largest;
  }
}

bool Intervals::overlaps(std::uint32_t start, std::uint32_t end) const {
  const auto first_after =
      std::lower_bound(spans_.begin(), spans_.end(), end,
                       [](const auto& span, std::uint32_t bar) { return span.first < bar; });
  const auto before = static_cast<std::size_t>(first_after - spans_.begin());
  return before > 0 && largest_end_[before - 1] > start;
}

MeetIndex::MeetIndex(const EntityList& set) {
  for (const Entity* entity : set) {
    ids_.insert(entity->id);
    all_.push_back(entity);
    if (entity->bus) {
      by_bus_[*entity->bus].add(*entity);
    } else {
      no_bus_.add(*entity);
    }
    if (entity->kind == "bus" && entity->bus) {
      named_buses_.push_back(entity);
      continue;
    }
    any_track_.add(*entity);
    if (entity->track) {
      by_track_[*entity->track].add(*entity);
    } else {
      no_track_.add(*entity);
    }
  }
  for (auto& [track, spans] : by_track_) spans.seal();
  for (auto& [bus, spans] : by_bus_) spans.seal();
  no_track_.seal();
  any_track_.seal();
  no_bus_.seal();
}

bool MeetIndex::met_by(const Entity& a) const {
  if (ids_.contains(a.id)) return true;
  if (track_side_overlaps(a)) return true;
  return std::any_of(named_buses_.begin(), named_buses_.end(),
                     [&a](const Entity* b) { return entity_meets(a, *b); });
}

bool MeetIndex::meets_any(const Entity& b) const {
  if (ids_.contains(b.id)) return true;
  if (b.kind == "bus" && b.bus) {
    if (b.track) {
      return std::any_of(all_.begin(), all_.end(),
                         [&b](const Entity* a) { return entity_meets(*a, b); });
    }
    // Any A on the same bus, or with no bus, whose bars overlap.
    const auto same = by_bus_.find(*b.bus);
    return (same != by_bus_.end() && same->second.overlaps(b.start_bar, b.end_bar)) ||
           no_bus_.overlaps(b.start_bar, b.end_bar);
  }
  if (track_side_overlaps(b)) return true;
  return std::any_of(named_buses_.begin(), named_buses_.end(),
                     [&b](const Entity* a) { return entity_meets(*a, b); });
}

// Overlap on the same track, or where either side has none, among the
// entities the bus condition never concerns.
bool MeetIndex::track_side_overlaps(const Entity& e) const {
  if (!e.track) return any_track_.overlaps(e.start_bar, e.end_bar);
  if (no_track_.overlaps(e.start_bar, e.end_bar)) return true;
  const auto same = by_track_.find(*e.track);
  return same != by_track_.end() && same->second.overlaps(e.start_bar, e.end_bar);
}

}  // namespace sorvani::tags
