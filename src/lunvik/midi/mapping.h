#pragma once
// The live-set mapping: the MIDI messages that describe a checked live set
// for a span of its timeline. Each deck gets a channel (first_channel, then
// the next, wrapping after 16); a note is held while it plays, another
// while it plays a loop, a short note marks each section start of its
// track, controllers follow its gain, bands and filter, and clock pulses
// (24 a beat) run through the span. A pure function: no state, no lock, no
// input or output.

#include <cstddef>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "lang/mix/plan.h"
#include "lunvik/midi/midi_records.h"
#include "records/analysis.h"

namespace sorvani::midi {

// The checked set's layout (tempo, sample_rate, bar_frames, length, decks).
using SetLayout = mix::MixPlan;

// The most messages one call makes; a span that would make more (or take
// more than sixteen times as many steps) is refused whole.
inline constexpr std::size_t kMaxMappedMessages = 2'000'000;

struct MappedSpan {
  std::vector<MidiEvent> events;  // by position, then sort class
  // Why nothing can be mapped (non-finite length, bar_frames <= 0, a loop
  // rate <= 0, a loop too short to step, more messages than the bound);
  // empty when the events are the whole span.
  std::string refused;
};

// analyses: one per track of the set, in the set's order (null: none); a
// deck picks its own by its track index. from, to: the span in frames (to
// may be +infinity).
MappedSpan map_set_span(const SetLayout& layout, const std::vector<const Analysis*>& analyses,
                        const MidiMap& map, double from, double to);

// The same, events only (empty when refused).
std::vector<MidiEvent> set_midi_events(const SetLayout& layout,
                                       const std::vector<const Analysis*>& analyses,
                                       const MidiMap& map, double from, double to);

// The texts of mapped messages, for the preview: bytes as upper-case hex
// pairs separated by blanks ("90 3C 64"), a position as a bar from 1.
std::string midi_bytes_text(const Bytes& bytes);

// The "messages" of the preview reply: each event as {"bar", "bytes",
// "what"}, the clock pulses (the single byte F8) left out unless `clock`.
json::Value midi_messages_json(const std::vector<MidiEvent>& events, double bar_frames,
                               bool clock);

}  // namespace sorvani::midi
