/*
 * Does the frame arithmetic on deck timelines: finding and cutting segments, turning frames into
 * track seconds and back, and reading control levels. cut_segments records how many segments are
 * settled, and later lookups and cuts at or after that frame skip them. complete_timelines comes
 * last, as it replaces the infinite ends that mark open holds and effects.
 */
#include "lang/mix/plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvani::mix {
namespace {

// The larger of two values, a value that is not a number passed over, so a
// running maximum keeps its value when it meets one.
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// Silence stands for -60 dB inside a ramp.
double ramp_level(double level) { return level <= -60 || std::isnan(level) ? -60 : level; }

// Where the segments that may still play at or after `x` begin: past the
// settled ones when `x` is at or after the frame they end by.
std::size_t unsettled_from(const DeckState& deck, double x) {
  return x >= deck.settled_at ? std::min(deck.settled, deck.segments.size()) : 0;
}

}  // namespace

const Segment* playing_segment(const DeckState& deck, double x) {
  const std::size_t first = unsettled_from(deck, x);
  // Walking backwards lets the latest added segment win where two overlap.
  for (std::size_t i = deck.segments.size(); i > first; --i) {
    const Segment& s = deck.segments[i - 1];
    if (s.from <= x && x < s.to) return &s;
  }
  return nullptr;
}

void cut_segments(DeckState& deck, double x) {
  const auto first = deck.segments.begin() + std::ptrdiff_t(unsettled_from(deck, x));
  for (auto it = first; it != deck.segments.end(); ++it) {
    // With x at 100, a segment 50 to 200 now ends at 100, while one from 150 to 300 ends at its
    // own start, is empty, and is erased below.
    if (it->to > x) it->to = std::isnan(it->from) ? x : std::max(it->from, x);
  }
  deck.segments.erase(std::remove_if(first, deck.segments.end(),
                                     [](const Segment& s) { return !(s.to > s.from); }),
                      deck.segments.end());
  // Every segment left now ends at or before `x`.
  deck.settled = deck.segments.size();
  // From here on the kept segments are skipped for frames at or after x, so new ones must be added
  // behind them.
  deck.settled_at = x;
}

double track_position(const Segment& segment, double x, double sample_rate) {
  double p = segment.pos + (x - segment.from) / sample_rate * segment.rate;
  if (segment.looped && segment.looped->length > 0) {
    const double s = segment.looped->start;
    const double length = segment.looped->length;
    // fmod keeps the sign of its first operand, hence the correction. For a loop at 10 of length
    // 4, 15 folds to 11, and 9 gives -1, then 3, so 13.
    double r = std::fmod(p - s, length);
    if (r < 0) r += length;
    p = s + r;
  }
  return p;
}

double bar_second(const Analysis& analysis, double bar) {
  // A bar of four beats lasts 240 / tempo seconds: at 120 BPM that is 2, so bar 3 begins 4 seconds
  // after the first beat.
  return analysis.first_beat + (bar - 1) * 240 / analysis.tempo;
}

double play_out_end(const Analysis& analysis, double from, double pos, double rate,
                    double sample_rate) {
  return larger(analysis.seconds - pos, 0) / rate * sample_rate + from;
}

CompletedTimelines complete_timelines(std::vector<DeckState>& decks, double bar_frames) {
  double end = 0;
  for (const DeckState& deck : decks)
    for (const Segment& s : deck.segments) end = larger(end, std::isfinite(s.to) ? s.to : s.from);
  end = larger(end, bar_frames);

  CompletedTimelines done;
  for (std::size_t d = 0; d < decks.size(); ++d) {
    DeckState& deck = decks[d];
    // Open holds must be collected before the next loop makes their ends finite.
    for (const Segment& s : deck.segments) {
      if (std::isinf(s.to) && s.to > 0) {
        done.open_holds.push_back({d, s.from});
        break;
      }
    }
    double deck_end = -std::numeric_limits<double>::infinity();
    for (Segment& s : deck.segments) {
      // A hold opened at the very end still gets a full bar, which can pass `end`; the length is
      // therefore measured again below.
      if (!std::isfinite(s.to)) s.to = larger(end, s.from + bar_frames);
      deck_end = larger(deck_end, s.to);
    }
    // On a deck without segments deck_end is minus infinity, so an open effect ends where it
    // starts.
    for (DeckEffect& e : deck.effects)
      if (!std::isfinite(e.to)) e.to = larger(e.from, deck_end);
  }

  done.length = end;
  for (const DeckState& deck : decks)
    for (const Segment& s : deck.segments) done.length = larger(done.length, s.to);
  return done;
}

double control_level_at(const std::vector<ControlEvent>& events, std::string_view control,
                        double frame) {
  const ControlEvent* picked = nullptr;
  for (const ControlEvent& e : events) {
    if (e.control != control || !(e.from <= frame)) continue;
    // Later `from` wins, then the greater order, then the later entry.
    if (!picked || e.from > picked->from || (e.from == picked->from && e.order >= picked->order))
      picked = &e;
  }
  if (!picked) return 0;
  return ramp_level_at(*picked, frame);
}

double ramp_level_at(const ControlEvent& change, double frame) {
  // The second test covers instant changes and keeps the division below from meeting a zero span.
  if (frame >= change.to || change.to <= change.from) return change.end;
  const double f = (frame - change.from) / (change.to - change.from);
  if (f >= 1) return change.end;
  if (f <= 0) return change.start;
  // Only the inside of a ramp uses the -60 floor: from -inf to 0, halfway is -30, while the ends
  // return their levels unchanged.
  const double a = ramp_level(change.start);
  const double b = ramp_level(change.end);
  return a + f * (b - a);
}

void close_open_effects(DeckState& deck, double x, bool keltra, bool pad) {
  std::optional<std::size_t> closing[2];
  // Swapping with an empty optional takes the index and clears the deck's open mark in one step.
  if (keltra) std::swap(closing[0], deck.open_keltra);
  if (pad) std::swap(closing[1], deck.open_pad);
  for (const auto& index : closing) {
    if (!index || *index >= deck.effects.size()) continue;
    DeckEffect& effect = deck.effects[*index];
    if (effect.to > x) effect.to = std::isnan(effect.from) ? x : std::max(effect.from, x);
  }
}

}  // namespace sorvani::mix
