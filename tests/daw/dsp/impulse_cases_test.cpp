// Impulse responses of the time-based processors against their recorded
// figures: where the first reflection lands and at what level, and the
// energy of each stretch of the tail. Any change to a line length, a gain or
// the order of the arithmetic shows here.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "daw/dsp/processor.h"
#include "signals.h"
#include "support/text_cases.h"

namespace sorvani::dsp {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// The effect of a case: its kind on the first line, then one "key value"
// per line for the settings that differ from the defaults.
Effect effect_of(const TextCase& c) {
  const std::vector<std::string> lines = c.lines("effect");
  std::map<std::string, double> values;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream line(lines[i]);
    std::string key;
    double value = 0;
    line >> key >> value;
    values[key] = value;
  }
  const auto set = [&](const char* key, double& field) {
    if (values.count(key) != 0) field = values[key];
  };
  if (!lines.empty() && lines[0] == "delay") {
    DelayParams p;
    set("beats", p.beats);
    set("time_ms", p.time_ms);
    set("feedback", p.feedback);
    set("damp_hz", p.damp_hz);
    set("mix", p.mix);
    if (values.count("ping_pong") != 0) p.ping_pong = values["ping_pong"] != 0;
    return p;
  }
  EXPECT_EQ(lines.empty() ? "" : lines[0], "reverb") << "effects here are delay or reverb";
  ReverbParams p;
  set("size", p.size);
  set("damping", p.damping);
  set("predelay_ms", p.predelay_ms);
  set("width", p.width);
  set("mix", p.mix);
  return p;
}

std::string response_of(const Effect& effect, std::uint32_t rate, std::size_t frames) {
  testing::Stereo signal{testing::impulse(frames), testing::impulse(frames)};
  signal = testing::processed(effect, signal, rate, 120, 1000);
  std::string out;
  char line[160];
  for (std::size_t i = 1; i < frames; ++i) {
    if (signal.left[i] == 0.0f && signal.right[i] == 0.0f) continue;
    std::snprintf(line, sizeof line, "first sound at frame %zu: left %.9g, right %.9g\n", i, signal.left[i],
                  signal.right[i]);
    out += line;
    break;
  }
  constexpr std::size_t kStretch = 4096;
  for (std::size_t from = 0; from < frames; from += kStretch) {
    const std::size_t to = std::min(frames, from + kStretch);
    double left = 0, right = 0;
    for (std::size_t i = from; i < to; ++i) {
      left += double(signal.left[i]) * signal.left[i];
      right += double(signal.right[i]) * signal.right[i];
    }
    std::snprintf(line, sizeof line, "frames %zu-%zu energy: left %.17g, right %.17g\n", from, to - 1, left, right);
    out += line;
  }
  return out;
}

SORVANI_TEXT_CASES(ImpulseResponses, "tests/daw/dsp/cases/impulse", [](const TextCase& c) {
  const auto rate = static_cast<std::uint32_t>(std::stoul(c.text("rate")));
  const auto frames = static_cast<std::size_t>(std::stoul(c.text("frames")));
  return Outputs{{"response", response_of(effect_of(c), rate, frames)}};
});

}  // namespace
}  // namespace sorvani::dsp
