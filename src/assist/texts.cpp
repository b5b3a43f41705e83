#include "assist/texts.h"

#include <array>
#include <cstdio>

#include "base/text/text.h"

namespace sorvani::assist {
namespace {

struct PadRow {
  std::string_view name, label, x, y;
};

// The pad programs in the order the pad display lists them.
constexpr std::array<PadRow, 10> kPadRows{{
    {"lpf", "Low-pass", "cutoff", "resonance"},
    {"hpf", "High-pass", "cutoff", "resonance"},
    {"bpf", "Band-pass", "centre", "narrow"},
    {"delay", "Delay", "time", "feedback"},
    {"reverb", "Reverb", "size", "wet"},
    {"flanger", "Flanger", "rate", "depth"},
    {"repeat", "Repeat", "length", "gate"},
    {"slicer", "Slicer", "rate", "depth"},
    {"crush", "Crush", "rate down", "bits down"},
    {"ring", "Ring mod", "frequency", "wet"},
}};

// A statement and its "--" comment, the comment starting at column 38.
std::string commented(std::string_view statement, std::string_view comment) {
  std::string line(statement);
  if (line.size() < 37) line.append(37 - line.size(), ' ');
  line += "-- ";
  line += comment;
  return line;
}

std::string pad_list() {
  std::string out;
  for (const auto& row : kPadRows) {
    if (!out.empty()) out += "; ";
    out += std::string(row.name) + " (" + std::string(row.label) + ": x " +
           std::string(row.x) + ", y " + std::string(row.y) + ")";
  }
  return out;
}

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

std::string mix_language_reference() {
  const std::array<std::string, 15> lines{
      "The mix language (.mix). A set plays whole tracks on decks.",
      "Top level: set \"name\" / tempo BPM / deck NAME = \"file name\" / at TIME { statements }.",
      "TIME: bar N (set bars from 1) | DECK.MARKER (when the deck reaches the marker's start) | "
      "DECK.MARKER.end, optionally + N bars / - N bars / + N beats.",
      "Deck statements (one per line):",
      commented("  D: start at D.MARKER [, sync]",
                "play from the marker; sync pitches it to the set tempo (at most \xC2\xB1" "8 %); "
                "sync E matches deck E"),
      "  D: stop",
      commented("  D: hold D.MARKER for N bars",
                "jump to the marker and loop its first N bars (N at most the section's length)"),
      commented("  D: release", "leave the loop and play on"),
      "  D: keltra \"file.klx\" | D: keltra off",
      "  D: pad PROGRAM x X y Y [for N bars] | D: pad off   -- X, Y in 0..1",
      "  D.CONTROL: V [to W over N bars] [, swap with E.CONTROL at TIME]",
      "Controls: gain, low, mid, high in dB (-inf kills, at most +6), filter -1 (low-pass) .. 0 "
      "(open) .. 1 (high-pass).",
      "A swap exchanges the two controls' values at that time (a bass swap: b.low: -inf, swap "
      "with a.low at a.break1).",
      "Pad programs: " + pad_list() + ".",
      "Comments start with --. Blocks are read top to bottom; a marker time is when the deck, as "
      "the blocks above have it playing, reaches it.",
  };
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::vector<std::string> known_metric_texts(const std::vector<Measurement>& measurements) {
  std::vector<std::string> out;
  for (const auto& m : measurements) {
    if (!is_known_metric_channel(m.channel)) continue;
    std::string_view name = m.channel;
    for (const std::string_view prefix : {"loudness.", "level.", "spectrum.", "stereo."}) {
      name = strip_repeated(name, prefix);
    }
    out.push_back(std::string(name) + "=" + fixed(m.value, 3) + "\xC2\xB1" + fixed(m.floor, 4));
  }
  return out;
}

std::vector<std::string> keys_env_without_key(std::string_view text, std::string_view variable) {
  std::vector<std::string> kept;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    std::string_view rest = text::trim(line);
    if (rest.starts_with("export ")) rest.remove_prefix(7);
    const auto equals = rest.find('=');
    if (equals != std::string_view::npos && text::trim(rest.substr(0, equals)) == variable) {
      continue;
    }
    kept.emplace_back(line);
  }
  return kept;
}

}  // namespace sorvani::assist
