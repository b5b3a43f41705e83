/*
 * Picks the measurements the assistant is told about and writes each as a short text, such as
 * "peak=-1.500±0.0100" for level.peak at -1.5 with floor 0.01.
 */
#include "assist/texts.h"

#include <array>
#include <cstdio>

#include "base/text/text.h"

namespace sorvani::assist {
namespace {

// Removes the prefix as often as it repeats: "level.level.peak" becomes "peak". The prefix must
// not be empty, or the loop would never end.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

bool is_known_metric_channel(std::string_view channel) {
  constexpr std::array<std::string_view, 5> kExact{
      "level.peak", "level.crest", "spectrum.centroid", "spectrum.low_ratio",
      "stereo.correlation"};
  if (channel.starts_with("loudness")) return true;
  for (const auto name : kExact) {
    if (channel == name) return true;
  }
  return false;
}

std::vector<std::string> known_metric_texts(const std::vector<Measurement>& measurements) {
  std::vector<std::string> out;
  for (const auto& m : measurements) {
    if (!is_known_metric_channel(m.channel)) continue;
    std::string_view name = m.channel;
    // Each prefix is tried once in this order, so "loudness.level.x" loses both and becomes "x".
    for (const std::string_view prefix : {"loudness.", "level.", "spectrum.", "stereo."}) {
      name = strip_repeated(name, prefix);
    }
    // The two escaped bytes are "±" in UTF-8.
    out.push_back(std::string(name) + "=" + fixed(m.value, 3) + "\xC2\xB1" + fixed(m.floor, 4));
  }
  return out;
}

}  // namespace sorvani::assist
