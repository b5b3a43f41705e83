// Reads arbitrary bytes as MIDI settings, up to the first NUL (as
// midi.json and as the settings route's body), and maps the set program
// after it (a small set of two decks without one) with the settings' map
// when they read and keep to the MIDI ranges. Settings that read write
// back to text that reads to the same settings; a mapping is refused with
// a reason or gives messages in order of position, each three bytes of a
// status and two data bytes or the one clock byte, on the map's channels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/mix_set.h"
#include "common/report_checks.h"
#include "lunvik/midi/mapping.h"
#include "lunvik/midi/settings_store.h"

namespace {

using namespace sorvani;
using fuzzing::check;

constexpr std::string_view kDefaultSet =
    "tempo 174\ndeck a = \"Track.wav\"\ndeck b = \"Ünder.flac\"\nat bar 1 { a: start at a.intro }\n"
    "at a.drop1 { b: start at b.intro a.gain: -6 to 0 over 4 bars a.filter: 0 to 1 over 8 bars }\n"
    "at bar 30 { b: hold b.drop1 for 4 bars }\nat bar 40 { a: stop }\n";

void check_round_trip(const Settings& settings) {
  const std::string text = write_json_pretty(settings);
  auto again = read_json_bytes<Settings>(text);
  check(again.ok());
  check(write_json_pretty(again.value()) == text);
}

void check_events(const midi::MappedSpan& span, const MidiMap& map) {
  if (!span.refused.empty()) {
    check(span.events.empty());
    return;
  }
  check(span.events.size() <= midi::kMaxMappedMessages);
  double last = -std::numeric_limits<double>::infinity();
  for (const midi::MidiEvent& event : span.events) {
    check(std::isfinite(event.position) && event.position >= last);
    last = event.position;
    if (event.bytes.size() == 1) {
      check(event.bytes[0] == 0xF8 && map.clock);
      continue;
    }
    check(event.bytes.size() == 3);
    check(event.bytes[0] >= 0x80 && event.bytes[1] < 0x80 && event.bytes[2] < 0x80);
  }
}

void map_set(std::string_view program, const MidiMap& map) {
  mix::SetCheck checked = mix::check_set(program, fuzzing::mix_tracks(), 48000, fuzzing::load_keltra);
  if (!checked.plan) return;
  std::vector<const Analysis*> analyses;
  for (const mix::MixTrack& track : fuzzing::mix_tracks()) analyses.push_back(track.analysis ? &*track.analysis : nullptr);
  const mix::MixPlan& plan = *checked.plan;
  check_events(midi::map_set_span(plan, analyses, map, 0, plan.length), map);
  check_events(midi::map_set_span(plan, analyses, map, plan.bar_frames * 2.5,
                                  std::numeric_limits<double>::infinity()),
               map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\0');
  const std::string_view settings_text = bytes.substr(0, split);
  const std::string_view program = split == std::string_view::npos ? kDefaultSet : bytes.substr(split + 1);

  auto file = read_json_bytes<Settings>(settings_text);
  auto body = read_midi_settings_body(settings_text);
  check(file.ok() == body.ok());
  if (!file.ok()) return 0;
  check_round_trip(file.value());
  if (!midi::midi_range_problem(file.value().map).empty()) return 0;
  map_set(program, file.value().map);
  return 0;
}
