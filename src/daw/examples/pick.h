#pragma once
// Which part of a sound example a request means: one of its regions, its
// marked hits of one kind, or a start and an end in seconds.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "records/example_bodies.h"
#include "records/examples.h"

namespace sorvani::examples {

struct PickResult {
  std::vector<std::pair<double, double>> spans;  // seconds of the example, in order
  std::string label;  // what was picked, for the reply
  double start = 0.0;  // the picked range
  double end = 0.0;
};

// The spans to measure, or the message that says why the pick names
// nothing. Messages name the example by its notes' `name`.
Result<PickResult> resolve_example_pick(const Notes& notes, const Pick& pick);

// The region a pick names: the first whose id, or else whose label, equals
// the text. Null when none does.
const Region* find_region(const Notes& notes, std::string_view text);

}  // namespace sorvani::examples
