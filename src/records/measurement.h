#pragma once
// One measured quantity of an audio file: the metric key it answers, its
// value, the smallest difference of that value the measurement resolves, and
// the unit of both (empty for a plain ratio).

#include <string>

namespace sorvani {

struct Measurement {
  std::string channel;  // metric key, e.g. "level.rms"
  double value = 0.0;
  double floor = 0.0;
  std::string unit;
};

}  // namespace sorvani
