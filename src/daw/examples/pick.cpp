/*
 * Turns a pick into time spans to measure, a label and an overall range. A region or a start and
 * end settle an optional range first; if hits are asked for, it only filters them, otherwise it
 * becomes the single span.
 */
#include "daw/examples/pick.h"

#include <cstdio>
#include <optional>

#include "daw/examples/notes.h"

namespace sorvani::examples {
namespace {

std::string one_decimal(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

}  // namespace

// All ids are tried before any label, so a later region's id beats an earlier region's equal
// label. The pointer refers into notes and must not outlive it.
const Region* find_region(const Notes& notes, std::string_view text) {
  for (const Region& region : notes.regions) {
    if (region.id == text) return &region;
  }
  for (const Region& region : notes.regions) {
    if (region.label == text) return &region;
  }
  return nullptr;
}

Result<PickResult> resolve_example_pick(const Notes& notes, const Pick& pick) {
  const Region* region = nullptr;
  std::optional<std::pair<double, double>> range;
  // A region wins over start and end; a start or end alone is ignored.
  if (pick.region) {
    region = find_region(notes, *pick.region);
    if (!region) return Error("no region " + *pick.region + " in " + notes.name);
    range = std::pair{region->start, region->end};
  } else if (pick.start && pick.end) {
    range = std::pair{*pick.start, *pick.end};
  }

  PickResult result;
  if (pick.hits) {
    const std::string suffix = region ? " in " + region->label : "";
    result.spans = hit_spans(notes.hits, *pick.hits, range);
    if (result.spans.empty()) {
      return Error("no " + *pick.hits + " hits marked" + suffix + " in " + notes.name);
    }
    result.label = "the " + *pick.hits + " hits" + suffix;
    // Without a range, hits at 1.0 and 3.0 give 1.0 to 3.12; this takes list order as time order.
    result.start = range ? range->first : result.spans.front().first;
    result.end = range ? range->second : result.spans.back().second;
    return result;
  }
  // NaN fails the test as well.
  if (!range || !(range->second > range->first)) {
    return Error("name a region, hits, or a start and end");
  }
  result.spans = {*range};
  if (region) {
    result.label = region->label + (region->alone ? " (alone)" : "");
  } else {
    result.label = one_decimal(range->first) + "\u2013" + one_decimal(range->second) + " s";
  }
  result.start = range->first;
  result.end = range->second;
  return result;
}

}  // namespace sorvani::examples
