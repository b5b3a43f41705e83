/*
 * Turns a span of a set layout into MIDI messages placed in frames. A call first refuses layouts
 * whose numbers cannot be stepped through, trims the span to just past the set's end and hands it
 * to a mapper used once. The mapper walks each deck for notes and controllers, then the clock, all
 * appending to one list that is sorted last, because the walks do not produce it in time order.
 * They share one budget, and when it runs out the events are dropped and a reason is returned
 * instead. The remaining functions render finished events as text and JSON.
 */
#include "lunvik/midi/mapping.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sorvani::midi {
namespace {

// Every loop of the mapping (clock pulses, control samples, passes of a
// loop) counts a step; a span that would take more is cut there, so a
// layout from outside cannot hold a thread for long.
constexpr std::size_t kMaxMappingSteps = 16 * kMaxMappedMessages;
// A moving control is sampled this many frames apart.
constexpr double kControlSampleFrames = 441.0;

// The position of a kind here is its index into the map's section_notes, so the two must keep the
// same order.
constexpr std::string_view kSectionKinds[] = {"intro", "build", "drop", "break", "outro"};

// The work one call does, bounded.
class Budget {
 public:
  // True for the first kMaxMappingSteps calls, false from then on; once exhausted, the budget
  // stays so.
  bool spend() {
    if (steps_ >= kMaxMappingSteps) exhausted_ = true;
    ++steps_;
    return !exhausted_;
  }
  bool exhausted() const { return exhausted_; }
  // Lets the message limit end in the same state as the step limit, so run() has one condition to
  // check.
  void exhaust() { exhausted_ = true; }

 private:
  std::size_t steps_ = 0;
  bool exhausted_ = false;
};

// Half-open, in frames: a message at `from` belongs to the span, one at `end` does not.
struct Span {
  double from = 0;
  double end = 0;
};

std::uint8_t byte_of(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Halves away from zero, into 0..127; NaN gives 0.
std::uint8_t data_byte(double value) {
  if (!(value > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(127.0, std::round(value)));
}

// Spreads -60 to +6 dB over 0 to 127: 0 dB gives 60 / 66 * 127 = 115.45, so 115. Anything from -60
// dB down is 0, and values above +6 dB stop at 127.
std::uint8_t level_byte(double db) {
  if (!(db > -60.0) || !std::isfinite(db)) return 0;
  return data_byte((db + 60.0) / 66.0 * 127.0);
}

// -1 gives 0, the centre gives 63.5, which rounds up to 64, and 1 gives 127.
std::uint8_t filter_byte(double position) {
  if (std::isnan(position)) return 0;
  return data_byte((std::clamp(position, -1.0, 1.0) + 1.0) * 63.5);
}

std::string level_label(const std::string& deck, std::string_view name, double value) {
  if (name == "filter") return fmt::format("{} filter {:.2f}", deck, value);
  if (std::isinf(value)) return fmt::format("{} {} {}inf", deck, name, value < 0 ? "-" : "");
  return fmt::format("{} {} {:.1f} dB", deck, name, value);
}

// A ramp from or to minus infinity would interpolate to infinity or NaN, so it runs from or to -60
// dB instead, where level_byte is already 0.
double ramp_value(double value) { return value == -std::numeric_limits<double>::infinity() ? -60.0 : value; }

// The level of `name` at t (0 before any move).
double level_at(const std::vector<mix::ControlEvent>& controls, std::string_view name, double t) {
  const mix::ControlEvent* current = nullptr;
  for (const mix::ControlEvent& c : controls) {
    if (c.control != name || !(c.from <= t)) continue;
    // The move that began last wins; of two beginning together the higher order wins, and at equal
    // order the later in the list.
    if (!current || c.from > current->from ||
        (c.from == current->from && c.order >= current->order)) {
      current = &c;
    }
  }
  if (!current) return 0.0;
  const mix::ControlEvent& c = *current;
  // A finished move holds its end value, and one without length jumps straight to it, which also
  // keeps the division below from dividing by zero.
  if (t >= c.to || c.to <= c.from) return c.end;
  const double f = (t - c.from) / (c.to - c.from);
  if (f >= 1) return c.end;
  if (f <= 0) return c.start;
  // Halfway from minus infinity to 0 dB this gives -30 dB.
  const double start = ramp_value(c.start);
  return start + f * (ramp_value(c.end) - start);
}

// The next position after t at which `name` is sampled; none ends it.
std::optional<double> next_sample(const std::vector<mix::ControlEvent>& controls,
                                  std::string_view name, double t) {
  std::optional<double> next;
  for (const mix::ControlEvent& c : controls) {
    if (c.control != name) continue;
    // The step may pass the end of the move, and that is how its end value gets sampled: a move
    // over frames 0 to 1000 is read at 0, 441, 882 and 1323.
    if (c.from <= t && t < c.to) return t + kControlSampleFrames;
    if (c.from > t && (!next || c.from < *next)) next = c.from;
  }
  return next;
}

// Good for one run(), which moves the events out. It keeps references to the layout, analyses and
// map, so they must outlive it.
class Mapper {
 public:
  Mapper(const SetLayout& layout, const std::vector<const Analysis*>& analyses, const MidiMap& map,
         Span span)
      : layout_(layout), analyses_(analyses), map_(map), span_(span) {}

  MappedSpan run() {
    for (std::size_t i = 0; i < layout_.decks.size() && !budget_.exhausted(); ++i) {
      // first_channel counts from 1 and the status byte from 0; adding 15 is subtracting 1 modulo
      // 16 without going negative. With first_channel 16, the second deck gets (16 + 15 + 1) % 16
      // = 0.
      const int channel = (map_.first_channel + 15 + static_cast<int>(i)) % 16;
      if (map_.notes) deck_notes(layout_.decks[i], channel);
      if (map_.controls) deck_controls(layout_.decks[i], channel);
    }
    if (map_.clock) clock_pulses();
    MappedSpan mapped;
    if (budget_.exhausted()) {
      // A part of the span is no honest schedule: nothing goes out.
      mapped.refused = fmt::format(
          "the set makes more MIDI messages than one schedule holds ({}); nothing is sent",
          kMaxMappedMessages);
      return mapped;
    }
    sort_events();
    mapped.events = std::move(events_);
    return mapped;
  }

 private:
  void add(Bytes bytes, std::string what, double position, SortClass sort_class) {
    // Exactly kMaxMappedMessages still fit; the next one exhausts the budget, and run() then
    // refuses the whole span.
    if (events_.size() >= kMaxMappedMessages) {
      budget_.exhaust();
      return;
    }
    events_.push_back({std::move(bytes), std::move(what), position, sort_class});
  }

  // A note message only counts inside the span.
  void note(int status, std::uint8_t number, std::uint8_t velocity, double position,
            std::string what) {
    if (!(span_.from <= position && position < span_.end)) return;
    const SortClass sort_class = (status & 0xF0) == 0x90 ? SortClass::NoteOn : SortClass::NoteOff;
    add({byte_of(status), number, velocity}, std::move(what), position, sort_class);
  }

  void deck_notes(const mix::PlanDeck& deck, int channel) {
    const int on = 0x90 + channel;
    const int off = 0x80 + channel;
    const auto& segments = deck.segments;
    for (std::size_t j = 0; j < segments.size(); ++j) {
      const mix::Segment& s = segments[j];
      // Segments that overlap or lie at most half a frame apart count as one stretch of playing,
      // so the playing note is held across the seam rather than struck again. Only neighbours in
      // the list are compared.
      const bool joins_before = j > 0 && segments[j - 1].to >= s.from - 0.5;
      const bool joins_after = j + 1 < segments.size() && segments[j + 1].from <= s.to + 0.5;
      if (!joins_before) note(on, map_.playing_note, 100, s.from, deck.id + " plays");
      if (!joins_after) note(off, map_.playing_note, 0, s.to, deck.id + " stops");
      // Unlike the playing note, the hold note is not joined: each looped segment strikes and
      // releases its own.
      if (s.looped) {
        note(on, map_.hold_note, 100, s.from, deck.id + " holds");
        note(off, map_.hold_note, 0, s.to, deck.id + " releases");
      }
      section_notes(deck, s, on, off);
    }
  }

  void section_notes(const mix::PlanDeck& deck, const mix::Segment& s, int on, int off) {
    if (deck.track >= analyses_.size() || !analyses_[deck.track]) return;
    const Analysis& analysis = *analyses_[deck.track];
    for (const Marker& marker : analysis.markers) {
      const auto kind = std::find(std::begin(kSectionKinds), std::end(kSectionKinds), marker.kind);
      if (kind == std::end(kSectionKinds)) continue;
      const std::uint8_t number = map_.section_notes[kind - std::begin(kSectionKinds)];
      // Bars count from 1 and last 240 / tempo seconds, four beats each. Bar 9 at 120 BPM with the
      // first beat at 0.5 s starts at 8 * 2 + 0.5 = 16.5 s of the track.
      const double m = (static_cast<double>(marker.start_bar) - 1.0) * 240.0 / analysis.tempo +
                       analysis.first_beat;
      for_each_pass(s, m, [&](double p) {
        if (!(s.from <= p && p < s.to)) return;
        note(on, number, 100, p, deck.id + " " + marker.id);
        // The note lasts a quarter of a bar. On and off are tested against the span separately, so
        // an off can fall in a later span than its on.
        note(off, number, 0, p + layout_.bar_frames / 4.0, "");
      });
    }
  }

  // Calls `at` with each position at which the segment plays track second m.
  template <class F>
  void for_each_pass(const mix::Segment& s, double m, F&& at) {
    const double rate_frames = static_cast<double>(layout_.sample_rate);
    if (!s.looped || !(s.looped->length > 0)) {
      // Without a loop, a track second is reached at most once. From pos 10 at rate 1.5, second 16
      // comes 4 s after the segment starts.
      if (s.pos <= m) at(s.from + (m - s.pos) / s.rate * rate_frames);
      return;
    }
    const double start = s.looped->start;
    const double length = s.looped->length;
    if (!(start <= m && m < start + length)) return;
    // fmod keeps the sign of x, so a negative remainder is moved up into 0 to length.
    auto wrap = [length](double x) {
      const double r = std::fmod(x, length);
      return r < 0 ? r + length : r;
    };
    // `phase` is how far into the loop the segment starts, `d` the track seconds until m first
    // comes round. With a loop of 4 s from 8, pos 10 and m 9, phase is 2 and d is 3, so at rate 1
    // the passes come at 3, 7, 11 s and so on.
    const double phase = wrap(s.pos - start);
    const double d = wrap(m - (start + phase));
    // Passes past the span's end make nothing, so the walk stops there
    // even for a loop held open without an end.
    const double stop = std::min(s.to, span_.end);
    for (double k = d / s.rate; s.from + k * rate_frames < stop; k += length / s.rate) {
      if (!budget_.spend()) return;
      at(s.from + k * rate_frames);
    }
  }

  void deck_controls(const mix::PlanDeck& deck, int channel) {
    static constexpr std::string_view kNames[] = {"gain", "high", "mid", "low", "filter"};
    const std::uint8_t numbers[] = {map_.gain, map_.high, map_.mid, map_.low, map_.filter};
    for (std::size_t n = 0; n < std::size(kNames); ++n) {
      const std::string_view name = kNames[n];
      // Empty at the start of each control, so its value at the span's start is sent even if
      // nothing moves; after that only a changed byte goes out.
      std::optional<std::uint8_t> last;
      double t = span_.from;
      while (t < span_.end) {
        if (!budget_.spend()) return;
        const double v = level_at(deck.controls, name, t);
        const std::uint8_t value = name == "filter" ? filter_byte(v) : level_byte(v);
        if (!last || *last != value) {
          add({byte_of(0xB0 + channel), numbers[n], value}, level_label(deck.id, name, v), t,
              SortClass::Controller);
          last = value;
        }
        const std::optional<double> next = next_sample(deck.controls, name, t);
        // A position so large that a step no longer moves it ends the walk.
        if (!next || !(*next > t)) break;
        t = *next;
      }
    }
  }

  void clock_pulses() {
    // A bar holds 96 pulses, 24 for each of four beats. k counts from frame 0, not from the span,
    // so neighbouring spans share one grid. With an interval of 1000, the span 2500 to 5000 gets
    // pulses at 3000 and 4000. The small tolerances absorb rounding at both edges.
    const double interval = layout_.bar_frames / 96.0;
    // + 0.0: the ceiling of a value just below zero is -0, which the order
    // of floats puts before +0, so the first pulse of a span from frame 0
    // would go out ahead of the notes and controllers of that frame.
    for (double k = std::ceil(span_.from / interval - 1e-9) + 0.0; k * interval < span_.end - 1e-6;
         k += 1) {
      if (!budget_.spend()) return;
      add({0xF8}, "", k * interval, SortClass::Clock);
      // add() may have just hit the message limit; nothing more could be stored.
      if (budget_.exhausted()) return;
    }
  }

  void sort_events() {
    // The total order of 64-bit floats, then the class; stable.
    auto key = [](double x) {
      const auto bits = std::bit_cast<std::int64_t>(x);
      // Flipping all bits but the sign makes larger negative magnitudes sort lower. Comparing
      // integers keeps the order strict even for a NaN, which plain < on doubles would not.
      return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
    };
    std::stable_sort(events_.begin(), events_.end(), [&](const MidiEvent& a, const MidiEvent& b) {
      const std::int64_t ka = key(a.position);
      const std::int64_t kb = key(b.position);
      if (ka != kb) return ka < kb;
      return a.sort_class < b.sort_class;
    });
  }

  const SetLayout& layout_;
  const std::vector<const Analysis*>& analyses_;
  const MidiMap& map_;
  Span span_;
  Budget budget_;
  std::vector<MidiEvent> events_;
};

std::string format_number(double value) { return fmt::format("{}", value); }

// Why a layout cannot be mapped; empty when it can.
std::string layout_refusal(const SetLayout& layout) {
  if (!std::isfinite(layout.length)) {
    return "the set's length is " + format_number(layout.length) + " frames, not a finite number";
  }
  // The bar length sets the clock interval; at zero the pulses would never advance.
  if (!(layout.bar_frames > 0) || !std::isfinite(layout.bar_frames)) {
    return "the set's bar is " + format_number(layout.bar_frames) +
           " frames; it must be a finite number above 0";
  }
  for (const mix::PlanDeck& deck : layout.decks) {
    for (const mix::Segment& s : deck.segments) {
      if (!s.looped) continue;
      if (!(s.rate > 0) || !std::isfinite(s.rate)) {
        return "deck " + deck.id + " loops at rate " + format_number(s.rate) +
               "; a loop needs a rate above 0";
      }
      // Frames between two passes of the loop, the step of for_each_pass. A loop of 0.00001 s at
      // rate 1 and 44100 Hz gives 0.441 and is refused. A length of 0 or less passes, since it is
      // walked as if there were no loop.
      const double step = s.looped->length / s.rate * static_cast<double>(layout.sample_rate);
      if (s.looped->length > 0 && !(step >= 1.0)) {
        return "deck " + deck.id + " has a loop of " + format_number(s.looped->length) +
               " s, too short to step through (less than a frame a pass)";
      }
    }
  }
  return {};
}

}  // namespace

MappedSpan map_set_span(const SetLayout& layout, const std::vector<const Analysis*>& analyses,
                        const MidiMap& map, double from, double to) {
  MappedSpan mapped;
  mapped.refused = layout_refusal(layout);
  if (!mapped.refused.empty()) return mapped;
  // One second past the set's length, so a note-off exactly at the end still falls inside the
  // half-open span, and an infinite `to` becomes finite.
  const double set_end = layout.length + static_cast<double>(layout.sample_rate);
  const double end = std::isnan(set_end) ? to : std::min(to, set_end);
  // An empty or reversed span, or a NaN bound, gives no events and no refusal.
  if (!(from < end)) return mapped;
  return Mapper(layout, analyses, map, Span{from, end}).run();
}

std::vector<MidiEvent> set_midi_events(const SetLayout& layout,
                                       const std::vector<const Analysis*>& analyses,
                                       const MidiMap& map, double from, double to) {
  // Drops the reason; a caller that must tell a refusal from a silent span needs map_set_span.
  return map_set_span(layout, analyses, map, from, to).events;
}

std::string midi_bytes_text(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

json::Value midi_messages_json(const std::vector<MidiEvent>& events, double bar_frames,
                               bool clock) {
  json::Value messages = json::Value::array();
  for (const MidiEvent& event : events) {
    if (!clock && event.bytes.size() == 1 && event.bytes[0] == 0xF8) continue;
    // With bars of 96000 frames, position 144000 is bar 2.5. JSON has no infinity or NaN, so a bar
    // that is not finite is written as null.
    const double bar = event.position / bar_frames + 1.0;
    json::Value message = json::Value::object();
    message["bar"] = std::isfinite(bar) ? json::Value(bar) : json::Value(nullptr);
    message["bytes"] = midi_bytes_text(event.bytes);
    message["what"] = event.what;
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace sorvani::midi
