// The live-set mapping, from layouts written as lines:
//
//   set <tempo> <sample_rate> <bar_frames> <length>
//   deck <id> <track>
//   segment <from> <to> <pos> <rate> [loop <start> <length>]
//   control <name> <from> <to> <start> <end> <order>
//   analysis <track> <tempo> <first_beat>
//   marker <id> <kind> <start_bar>
//
// (segments and controls belong to the deck above them, markers to the
// analysis above them; numbers as C reads them: inf, -inf, nan). The map
// section holds "<member> <value>" lines over the default map; the span is
// "<from> <to>". Each event is written "<position> | <bytes> | <what>".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>

#include "lunvik/midi/mapping.h"
#include "support/text_cases.h"

namespace sorvani::midi {
namespace {

double mapping_case_number(const std::string& word) { return std::strtod(word.c_str(), nullptr); }

struct MappingCaseInput {
  SetLayout layout;
  std::vector<std::optional<Analysis>> analyses;
};

MappingCaseInput read_mapping_layout(const std::string& text) {
  MappingCaseInput input;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    auto n = [&](std::size_t i) { return mapping_case_number(w.at(i)); };
    if (kind == "set") {
      input.layout.tempo = n(0);
      input.layout.sample_rate = static_cast<std::uint32_t>(n(1));
      input.layout.bar_frames = n(2);
      input.layout.length = n(3);
    } else if (kind == "deck") {
      mix::PlanDeck deck;
      deck.id = w.at(0);
      deck.track = static_cast<std::size_t>(n(1));
      input.layout.decks.push_back(deck);
    } else if (kind == "segment") {
      mix::Segment s;
      s.from = n(0);
      s.to = n(1);
      s.pos = n(2);
      s.rate = n(3);
      if (w.size() > 4 && w[4] == "loop") s.looped = mix::Loop{n(5), n(6)};
      input.layout.decks.back().segments.push_back(s);
    } else if (kind == "control") {
      mix::ControlEvent c;
      c.control = w.at(0);
      c.from = n(1);
      c.to = n(2);
      c.start = n(3);
      c.end = n(4);
      c.order = static_cast<std::size_t>(n(5));
      input.layout.decks.back().controls.push_back(c);
    } else if (kind == "analysis") {
      const auto track = static_cast<std::size_t>(n(0));
      if (input.analyses.size() <= track) input.analyses.resize(track + 1);
      Analysis analysis;
      analysis.tempo = n(1);
      analysis.first_beat = n(2);
      input.analyses[track] = analysis;
    } else if (kind == "marker") {
      Marker marker;
      marker.id = w.at(0);
      marker.kind = w.at(1);
      marker.start_bar = static_cast<std::uint32_t>(n(2));
      for (auto it = input.analyses.rbegin(); it != input.analyses.rend(); ++it) {
        if (*it) {
          (*it)->markers.push_back(marker);
          break;
        }
      }
    }
  }
  return input;
}

MidiMap read_mapping_map(const std::string& text) {
  MidiMap map;
  std::istringstream lines(text);
  std::string member;
  std::string value;
  while (lines >> member >> value) {
    auto number = [&] { return static_cast<std::uint8_t>(std::stoi(value)); };
    if (member == "first_channel") map.first_channel = number();
    if (member == "gain") map.gain = number();
    if (member == "filter") map.filter = number();
    if (member == "playing_note") map.playing_note = number();
    if (member == "hold_note") map.hold_note = number();
    if (member == "notes") map.notes = value == "true";
    if (member == "controls") map.controls = value == "true";
    if (member == "clock") map.clock = value == "true";
  }
  return map;
}

std::string mapping_events_text(const MappedSpan& mapped) {
  if (!mapped.refused.empty()) return "refused: " + mapped.refused + "\n";
  std::string text;
  for (const MidiEvent& event : mapped.events) {
    text += fmt::format("{} | {} | {}\n", event.position, midi_bytes_text(event.bytes), event.what);
  }
  return text;
}

SORVANI_TEXT_CASES(MidiMapping, "tests/lunvik/midi/cases/mapping",
                   [](const sorvani::testing::TextCase& c) {
                     const MappingCaseInput input = read_mapping_layout(c.text("layout"));
                     std::vector<const Analysis*> analyses;
                     for (const auto& analysis : input.analyses) {
                       analyses.push_back(analysis ? &*analysis : nullptr);
                     }
                     const std::string* map_text = c.find("map");
                     const MidiMap map = map_text ? read_mapping_map(*map_text) : MidiMap{};
                     std::istringstream span(c.text("span"));
                     std::string from;
                     std::string to;
                     span >> from >> to;
                     const MappedSpan mapped =
                         map_set_span(input.layout, analyses, map, mapping_case_number(from),
                                      mapping_case_number(to));
                     return sorvani::testing::Outputs{{"events", mapping_events_text(mapped)}};
                   });

// The bound holds for a layout that would make messages without end: a
// loop held open to the end of a set hours long still returns, refused.
TEST(MidiMappingBound, AnEndlessLayoutIsRefusedNotWalkedForever) {
  SetLayout layout;
  layout.tempo = 174;
  layout.sample_rate = 48000;
  layout.bar_frames = 240.0 / 174 * 48000;
  layout.length = 48000.0 * 3600 * 24 * 30;  // a month
  mix::PlanDeck deck;
  deck.id = "A";
  deck.segments.push_back({0, layout.length, 0, 1, mix::Loop{0, 0.001}, false});
  layout.decks.push_back(deck);
  Analysis analysis;
  analysis.tempo = 174;
  analysis.markers.push_back({"intro", "intro", "", 1, 2});
  const std::vector<const Analysis*> analyses = {&analysis};
  const MappedSpan mapped =
      map_set_span(layout, analyses, MidiMap{}, 0, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(mapped.events.empty());
  EXPECT_NE(mapped.refused.find("nothing is sent"), std::string::npos) << mapped.refused;
}

}  // namespace
}  // namespace sorvani::midi
