/*
 * Turns the text of a mix into a report and, when nothing in it is an error, a plan with segments,
 * controls and effects for each deck. The text is parsed, decks are tied to analysed tracks, and
 * the tempo fixes the frames in a bar; only then are the blocks walked in text order. Each
 * statement reads and changes the state of its deck at the current block's frame, so the order of
 * calls decides what counts as playing. Problems gather in one shared report, and a statement that
 * fails returns without stopping the walk, so one run can name several mistakes. Positions in the
 * set are frames held as doubles, while positions in a track are seconds.
 */
#include "lang/mix/checker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/text/text.h"
#include "keltra-dsp/src/pad.h"
#include "keltra-dsp/src/take.h"
#include "lang/lexer/forms.h"
#include "lang/mix/deck_tracks.h"
#include "lang/mix/program.h"
#include "lang/mix/resolve.h"
#include "records/live_set.h"

namespace sorvani::mix {
namespace {

using lexer::diag_error;
using lexer::diag_warning;
using lexer::fixed_text;
using lexer::number_text;

// Stands for an end not yet known: a hold until it is released, an effect until it is switched
// off.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Where an open pad's take ends: a quarter of the largest finite double, so
// the take's arithmetic stays finite.
constexpr double kOpenPadFrames = 4.4942328371557893e307;
// A block may act at most this far into the set: the set's length follows
// its blocks, and the live mixer renders all of it.
constexpr double kLongestSetSeconds = 24 * 3600;

// Both control statements and swaps are checked against this list. The remedy text in control()
// spells the same names out by hand, so a new control has to be added there too.
constexpr std::string_view kControls[] = {"gain", "low", "mid", "high", "filter"};

bool is_control(std::string_view name) {
  for (std::string_view c : kControls)
    if (c == name) return true;
  return false;
}

std::string two(double value) { return fixed_text(value, 2); }

// The rate that plays a track of `tempo` BPM on the beat of `reference`
// BPM: of the tempo ratio, its double and its half, the one nearest 1. A
// tempo and its double are one beat (the analysis folds every tempo into
// one octave, so a 96 BPM song may read 192), and the nearest keeps the
// song at its own speed rather than at half or double.
double beat_rate(double reference, double tempo) {
  // With reference 174 and tempo 87 the ratio is 2, the candidates are 4 and 1, and 1 wins. With
  // 100 against 192 the ratio is about 0.52 and its double, about 1.04, wins. The strict
  // comparison keeps the plain ratio on a tie.
  const double ratio = reference / tempo;
  double best = ratio;
  for (const double candidate : {ratio * 2, ratio / 2}) {
    if (std::abs(candidate - 1) < std::abs(best - 1)) best = candidate;
  }
  return best;
}

// A bar count turned into frames from an effect's start: never negative,
// the nearest whole frame (halves away from zero), at most the largest count.
std::uint64_t change_frame(double bars, double bar_frames) {
  // With 88200 frames to a bar, 2.5 bars give frame 220500. The negated test below sends NaN to 0
  // along with negative counts. The large literal is 2^64 as a double, and a cast from that value
  // or above would be undefined, so it is caught first.
  const double frame = std::round(bars * bar_frames);
  if (!(frame > 0)) return 0;
  if (frame >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frame);
}

// The pad programs' ids, as the pad remedy names them; the table is fixed.
const std::string& pad_program_ids() {
  // Built on the first call and kept for the life of the program, which is why a reference can be
  // returned. The language makes the first initialisation happen once even when several threads
  // arrive together.
  static const std::string ids = [] {
    std::vector<std::string> names;
    for (const auto& label : kdsp::pad_program_labels()) names.emplace_back(label.id);
    return lexer::name_list(names);
  }();
  return ids;
}

// Names as a remedy offers them to be written: each in double quotes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const std::string& name : names) quoted.push_back(lexer::quoted_text(name));
  return lexer::name_list(quoted);
}

// Holds the state of a single check. run() is meant to be called once per object, because finish()
// moves the report, the blocks and the deck contents out of the members.
class SetChecker {
 public:
  SetChecker(const std::vector<MixTrack>& tracks, std::uint32_t sample_rate,
             const KeltraLoader& load_keltra)
      : tracks_(tracks), sample_rate_(sample_rate), load_keltra_(load_keltra) {}

  SetCheck run(std::string_view text) {
    if (text.size() > lexer::kLargestProgramBytes) {
      // Refused before the lexer holds its tokens: the set's text comes from
      // outside, through a file or a request.
      return {lexer::report_of_parse_failure(diag_error("rule:program-size", lexer::program_too_large(text.size()),
                                                       "split the set into smaller sets", 1)),
              std::nullopt};
    }
    SetParse parsed = parse_set(text);
    if (auto* failure = std::get_if<Diagnostic>(&parsed)) {
      return {lexer::report_of_parse_failure(std::move(*failure)), std::nullopt};
    }
    const SetProgram& program = std::get<SetProgram>(parsed);
    // Order matters here: the tempo may fall back to that of the first deck, and the blocks need
    // both the decks and the bar length.
    declare_decks(program);
    decks_.listed = deck_name_list(decks_.decks);
    settle_tempo(program);
    // Without a usable tempo, sample rate or deck table, the blocks would add errors that only
    // follow from the first ones, and bar_frames_ might not be finite. Warnings do not stop the
    // run here.
    if (has_error()) return finish(false);
    for (const AtBlock& block : program.blocks) {
      play_block(block);
      // play_block() leaves the count one above the limit when it meets the statement too many.
      // Stopping here keeps the remaining blocks from being walked, and the report then carries
      // that one error about the count.
      if (statements_ > kMostStatements) return finish(false);
    }
    // Needs every block played, since a later statement may still release a hold. The effects are
    // counted after this call, on the timelines it leaves behind.
    const CompletedTimelines done = complete_timelines(decks_.decks, bar_frames_);
    check_effects_at_once();
    // A hold left open is only a warning, so the set can still get a plan. hold.from is a frame;
    // dividing by the bar length and adding 1 gives the bar number, as bars count from 1.
    for (const OpenHold& hold : done.open_holds) {
      const std::string& d = decks_.decks[hold.deck].name;
      add(diag_warning("rule:hold-open",
                       d + " holds from bar " + two(hold.from / bar_frames_ + 1) + " to the end of the set",
                       "release it (" + d + ": release) where it should go on", 1));
    }
    length_ = done.length;
    return finish(true);
  }

 private:
  void add(Diagnostic d) { report_.diagnostics.push_back(std::move(d)); }

  // Looks at the diagnostics directly because the report is settled only in finish().
  bool has_error() const {
    for (const Diagnostic& d : report_.diagnostics)
      if (d.severity == Severity::error) return true;
    return false;
  }

  DeckState* find_deck(std::string_view name) { return decks_.find(name); }

  // ---- decks and tempo ----

  const DeckTracks& deck_tracks() {
    if (!deck_tracks_) deck_tracks_.emplace(tracks_);
    return *deck_tracks_;
  }

  // The one track a deck's file text names; none, with the finding said,
  // when no track or several answer to it.
  std::optional<std::size_t> match_track(const DeckDecl& decl) {
    const DeckTracks& names = deck_tracks();
    const std::vector<std::size_t> found = names.named(decl.file);
    if (found.size() == 1) return found.front();
    const std::string file = lexer::quoted_text(decl.file);
    if (found.empty()) {
      // The quoted list of all tracks is made once and kept, so many decks with unknown files do
      // not each rebuild it.
      if (!track_list_) track_list_ = quoted_list(names.shown_names());
      add(diag_error("rule:deck-track", "the set has no track " + file,
                     tracks_.empty() ? "add the track to the set first"
                                     : "name one of the set's tracks: " + *track_list_,
                     decl.line));
      return std::nullopt;
    }
    std::vector<std::string> shown;
    for (const std::size_t index : found) shown.push_back(names.shown(index));
    // The remedy offers the shown names rather than the text as written, since that text is what
    // failed to tell the tracks apart.
    add(diag_error("rule:deck-track",
                   file + " names " + std::to_string(found.size()) + " tracks of the set: " +
                       lexer::name_list(shown),
                   "name the one this deck plays: " + quoted_list(shown), decl.line));
    return std::nullopt;
  }

  // Fills decks_ with the decks that can be played. A deck that fails a check is reported and left
  // out, and the loop goes on to the next one, except past the deck limit, where it ends.
  void declare_decks(const SetProgram& program) {
    std::size_t declared = 0;
    for (const DeckDecl& decl : program.decks) {
      // The increment runs only when the name is not yet in the table. It also counts declarations
      // that fail further down, so failing decks use up the limit as well, and the work stays
      // bounded.
      if (!find_deck(decl.name) && ++declared > kMostDecks) {
        add(diag_error("rule:deck-count",
                       "a set has at most " + std::to_string(kMostDecks) + " decks; deck " + decl.name +
                           " is one more",
                       "play the set on fewer decks, or split it into smaller sets", decl.line));
        return;
      }
      if (find_deck(decl.name)) {
        add(diag_error("rule:deck-unique", "deck " + decl.name + " is declared twice",
                       "give each deck its own name", decl.line));
        continue;
      }
      const std::optional<std::size_t> index = match_track(decl);
      if (!index) continue;
      const std::string file = lexer::quoted_text(decl.file);
      const MixTrack& track = tracks_[*index];
      constexpr std::string_view kAnalyse = "analyse the track (it happens when it is added; re-add it)";
      if (!track.analysis) {
        add(diag_error("rule:deck-analysed", file + " has not been analysed", std::string(kAnalyse),
                       decl.line));
        continue;
      }
      // Every bar and rate of the deck divides by its track's tempo.
      const double tempo = track.analysis->tempo;
      // Written as a negation so that NaN is refused along with zero and negative values.
      if (!(tempo > 0) || !std::isfinite(tempo)) {
        add(diag_error("rule:deck-analysed",
                       file + " has no tempo in its analysis (" + number_text(tempo) + " BPM)",
                       std::string(kAnalyse), decl.line));
        continue;
      }
      report_.declarations.push_back(
          {"deck",
           decl.name + " = " + deck_tracks().shown(*index) + " (" + two(tempo) + " BPM, " +
               track.analysis->key.camelot + ")",
           {}});
      DeckState deck;
      deck.name = decl.name;
      // Points into the caller's tracks rather than copying the analysis, so the tracks must not
      // move or change while the checker lives. deck.track is the index of the same track, which
      // finish() uses to look up its id.
      deck.analysis = &*track.analysis;
      deck.track = *index;
      deck.marker_names = lexer::name_list(collect_unique_names(track.analysis->markers));
      decks_.add(std::move(deck));
    }
  }

  // Sets tempo_ and bar_frames_, on which every later bar and frame rests. Problems are only
  // recorded here; run() tests for them before a block is played.
  void settle_tempo(const SetProgram& program) {
    if (program.tempo) {
      tempo_ = program.tempo->bpm;
      // The range test is negated so that a NaN tempo fails it too.
      if (!(tempo_ >= 40 && tempo_ <= 300)) {
        add(diag_error("rule:tempo", "tempo " + number_text(tempo_) + " is not a set tempo",
                       "write a tempo in BPM, e.g. tempo 174", program.tempo->line));
      }
    } else {
      // The first deck in the table has a finite tempo above zero, as declare_decks() adds no
      // other kind. The 120 serves a set with no usable deck, so that the division below has a
      // number to work with.
      tempo_ = decks_.decks.empty() ? 120 : decks_.decks.front().analysis->tempo;
      add(diag_warning("rule:tempo", "the set states no tempo; it plays at " + two(tempo_) + " BPM",
                       "write tempo " + fixed_text(tempo_, 0) + " at the top", 1));
    }
    // Bars have no length without a sample rate; nothing can be placed.
    if (sample_rate_ == 0) {
      add(diag_error("rule:sample-rate", "the set has no sample rate (0 Hz)",
                     "give the set its sample rate in set.json, e.g. 44100", 1));
    }
    // A bar is four beats of 60 / tempo seconds, hence 240 / tempo. At 120 BPM and 44100 Hz that
    // is 2 seconds, or 88200 frames.
    bar_frames_ = 240 / tempo_ * sample_rate_;
  }

  // ---- blocks ----

  void play_block(const AtBlock& block) {
    auto resolved = resolve_set_time(block.time, decks_, sample_rate_, bar_frames_);
    if (auto* failure = std::get_if<Diagnostic>(&resolved)) {
      add(std::move(*failure));
      return;
    }
    const double f = std::get<double>(resolved);
    // Half a frame of slack absorbs rounding in the time arithmetic: a result of -0.3 is taken as
    // frame 0 further down, while -2 is refused.
    if (f < -0.5) {
      add(diag_error("rule:time", "this block acts at bar " + two(f / bar_frames_ + 1) + ", before the set starts",
                     "move it to bar 1 or later", block.line));
      return;
    }
    if (f > kLongestSetSeconds * sample_rate_) {
      add(diag_error("rule:time", "this block acts more than 24 hours into the set",
                     "move it to an earlier bar", block.line));
      return;
    }
    frame_ = f > 0 ? f : 0;
    // Bars count from 1: at 88200 frames to a bar, frame 176400 is bar 3.
    bar_ = frame_ / bar_frames_ + 1;
    blocks_.push_back({block.line, frame_});
    for (const DeckStatement& statement : block.statements) {
      // The count runs across all blocks, not per block. The statement that goes over the limit is
      // reported and not played.
      if (++statements_ > kMostStatements) {
        add(diag_error("rule:statement-count",
                       "a set's blocks hold at most " + std::to_string(kMostStatements) +
                           " statements; this one is one more",
                       "split the set into smaller sets", statement.line));
        return;
      }
      play_statement(statement);
    }
  }

  // The effects of each deck, with their ring-out, never more than
  // kMostEffectsAtOnce at any frame: the first effect that would be one
  // more is named.
  void check_effects_at_once() {
    // The ring-out in frames: 4 seconds, or 176400 frames at 44100 Hz. An effect still takes up
    // its place for this long after its end.
    const double tail = 4.0 * sample_rate_;
    for (const DeckState& deck : decks_.decks) {
      // A deck with no more effects than the limit in the whole set cannot exceed it at any frame,
      // so the sort is skipped.
      if (deck.effects.size() <= kMostEffectsAtOnce) continue;
      struct Edge {
        double at;
        bool starts;
        std::size_t index;
      };
      std::vector<Edge> edges;
      for (std::size_t i = 0; i < deck.effects.size(); ++i) {
        const DeckEffect& e = deck.effects[i];
        // NaN compares false with everything, which would break the ordering that the sort relies
        // on.
        if (std::isnan(e.from) || std::isnan(e.to)) continue;
        edges.push_back({e.from, true, i});
        // Taking the later of the two ends keeps an effect that was closed before its start from
        // ending ahead of it. An effect with an open end stays at infinity and never frees its
        // place.
        edges.push_back({std::max(e.to, e.from) + tail, false, i});
      }
      // An effect that ends where another starts has made room for it.
      std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.at < b.at || (a.at == b.at && !a.starts && b.starts);
      });
      // Sweeps the edges in order of time. The tail is above zero, so an effect with a finite
      // start is counted before its own end is, and the unsigned count does not drop below zero.
      std::size_t running = 0;
      for (const Edge& edge : edges) {
        if (!edge.starts) {
          --running;
          continue;
        }
        // With a limit of 8, the ninth start while eight are still running or ringing is the one
        // reported. The sweep then breaks off, so a deck gets at most one such error however many
        // more would follow.
        if (++running <= kMostEffectsAtOnce) continue;
        const DeckEffect& e = deck.effects[edge.index];
        add(diag_error("rule:effects-at-once",
                       "deck " + deck.name + " would run " + std::to_string(running) +
                           " effects at once from bar " + two(e.from / bar_frames_ + 1) +
                           "; a deck runs at most " + std::to_string(kMostEffectsAtOnce) +
                           " (each rings on 4 s after it ends)",
                       "end one of " + deck.name + "'s effects before this one starts", e.line));
        break;
      }
    }
  }

  void play_statement(const DeckStatement& s) {
    // Numbers the statements in text order, and settles which of two control moves at the same
    // frame came later. It goes up even when the deck turns out to be unknown.
    const std::size_t order = ++counter_;
    DeckState* deck = find_deck(s.deck);
    if (!deck) {
      add(diag_error("rule:deck", "there is no deck " + s.deck,
                     "declare it (deck " + s.deck + " = \"Track.wav\") or use one of: " + decks_.listed,
                     s.line));
      return;
    }
    // The branches are chosen at compile time by the type of the action. A new action type without
    // a line here would compile and do nothing.
    std::visit(
        [&](const auto& action) {
          using A = std::decay_t<decltype(action)>;
          if constexpr (std::is_same_v<A, StartAction>) start(*deck, s, action);
          if constexpr (std::is_same_v<A, StopAction>) stop(*deck, s);
          if constexpr (std::is_same_v<A, HoldAction>) hold(*deck, s, action);
          if constexpr (std::is_same_v<A, ReleaseAction>) release(*deck, s);
          if constexpr (std::is_same_v<A, KeltraAction>) keltra(*deck, s, action);
          if constexpr (std::is_same_v<A, PadAction>) pad(*deck, s, action);
          if constexpr (std::is_same_v<A, ControlAction>) control(*deck, s, action, order);
        },
        s.action);
  }

  std::string at_bar() const { return " is not playing at bar " + two(bar_); }

  // Starts a track at one of its markers, at the track's own speed or pitched to the set or to
  // another deck. All checks come before the timeline is touched, so a refused start leaves what
  // the deck was playing as it was.
  void start(DeckState& deck, const DeckStatement& s, const StartAction& a) {
    const std::string& d = s.deck;
    if (a.at_deck != d) {
      add(diag_error("rule:own-marker", "deck " + d + " cannot start at " + a.at_deck + "'s marker",
                     "write " + d + ": start at " + d + "." + a.at_marker, s.line));
      return;
    }
    // marker_bars() is handed the list of diagnostics for its findings, so an empty result just
    // ends the statement here.
    const auto bars = marker_bars(deck, a.at_marker, s.line, report_.diagnostics);
    if (!bars) return;
    const Analysis& analysis = *deck.analysis;
    const double tk = analysis.tempo;
    double rate = 1;
    if (a.sync.kind == SyncKind::none) {
      // The set's beat as near the track's tempo as a double or a half takes it.
      const double beat = tk * beat_rate(tempo_, tk);
      if (std::abs(tk - beat) > 0.05) {
        add(diag_warning("rule:drift",
                         d + " plays at its own " + two(tk) + " BPM against the set's " + two(tempo_) +
                             ": it drifts off the bars",
                         "add `, sync` to pitch it to " + two(beat), s.line));
      }
    } else {
      double reference = tempo_;
      std::string reference_name = "the set";
      if (a.sync.kind == SyncKind::deck) {
        const std::string& e = a.sync.deck;
        const DeckState* other = find_deck(e);
        if (!other) {
          add(diag_error("rule:deck", "there is no deck " + e + " to sync to",
                         "sync to one of: " + decks_.listed, s.line));
          return;
        }
        // Judged at the current frame from the statements played so far, so the other deck has to
        // be started earlier in the text, even within the same block.
        const Segment* playing = playing_segment(*other, frame_);
        if (!playing) {
          add(diag_error("rule:sync",
                         "deck " + e + at_bar() + ", so " + d + " cannot sync to it",
                         "write `sync` to match the set's tempo, or start " + e + " first", s.line));
          return;
        }
        // The tempo as heard, not the one in the analysis: a 160 BPM track played at rate 1.05
        // gives a reference of 168.
        reference = other->analysis->tempo * playing->rate;
        reference_name = "deck " + e;
      }
      rate = beat_rate(reference, tk);
      // The tiny excess over 0.08 lets a pitch of exactly 8 % through despite rounding. The remedy
      // turns the limits round: for a reference of 174, rates of 1.08 and 0.92 belong to tracks of
      // 161.1 and 189.1 BPM.
      if (std::abs(rate - 1) > 0.080000001) {
        add(diag_error("rule:sync-range",
                       d + " is " + two(tk) + " BPM; matching " + reference_name + " at " + two(reference) +
                           " pitches it " + lexer::signed_fixed_text((rate - 1) * 100, 1) +
                           " %, beyond the \xC2\xB1" "8 % a deck can be pitched",
                       "play a track within " + fixed_text(reference / 1.08, 1) + "\xE2\x80\x93" +
                           fixed_text(reference / 0.92, 1) + " BPM, set the tempo near " + fixed_text(tk, 0) +
                           ", or start it without sync",
                       s.line));
        return;
      }
    }
    // What the deck played before is cut at this frame before the new segment goes in, so the new
    // one takes over from here.
    cut_segments(deck, frame_);
    const double pos = bar_second(analysis, bars->start_bar);
    deck.segments.push_back(
        {frame_, play_out_end(analysis, frame_, pos, rate, sample_rate_), pos, rate, std::nullopt, false});
  }

  // Stopping a silent deck is only a warning, and the rest still runs: the open keltra and the
  // open pad are both closed at this frame.
  void stop(DeckState& deck, const DeckStatement& s) {
    if (!playing_segment(deck, frame_)) {
      add(diag_warning("rule:stop", s.deck + at_bar(), "remove the stop, or move it to where the deck plays",
                       s.line));
    }
    cut_segments(deck, frame_);
    close_open_effects(deck, frame_, true, true);
  }

  // Makes the deck loop from the start of a marker until something cuts it. The loop begins at the
  // marker, not at the point the track has reached, and it keeps the current rate, so a synced
  // deck stays in sync.
  void hold(DeckState& deck, const DeckStatement& s, const HoldAction& a) {
    const std::string& d = s.deck;
    const std::string& m = a.at_marker;
    if (a.at_deck != d) {
      add(diag_error("rule:own-marker", "deck " + d + " cannot hold " + a.at_deck + "'s marker",
                     "write " + d + ": hold " + d + "." + m + " for " + number_text(a.bars) + " " +
                         text::noun_for(a.bars, "bar"),
                     s.line));
      return;
    }
    const auto bars = marker_bars(deck, m, s.line, report_.diagnostics);
    if (!bars) return;
    const double n = bars->end_bar - bars->start_bar;
    if (!(a.bars > 0)) {
      add(lexer::diag_hold_needs_length("write for 4 bars (up to " + number_text(n) + " for " + m + ")", s.line));
      return;
    }
    // The margin of a billionth lets a hold as long as the marker itself pass when the two lengths
    // differ only by rounding.
    if (a.bars > n + 0.000000001) {
      add(diag_error("rule:hold-length",
                     m + " is " + number_text(n) + " " + text::noun_for(n, "bar") + "; a hold of " +
                         number_text(a.bars) + " " + text::noun_for(a.bars, "bar") + " runs past it",
                     "hold at most " + number_text(n) + " " + text::noun_for(n, "bar"), s.line));
      return;
    }
    const Segment* playing = playing_segment(deck, frame_);
    if (!playing) {
      add(diag_error("rule:hold-playing", d + at_bar() + ", so there is nothing to hold",
                     "start " + d + " first (" + d + ": start at " + d + "." + m + ")", s.line));
      return;
    }
    // Copied before cut_segments(), which works on the list that `playing` points into.
    const double rate = playing->rate;
    const Analysis& analysis = *deck.analysis;
    const double start = bar_second(analysis, bars->start_bar);
    cut_segments(deck, frame_);
    // The loop length is in seconds of the track, using the track's own tempo and not the set's: 4
    // bars at 120 BPM are 8 seconds. The rate then decides how long that lasts in the set.
    deck.segments.push_back(
        {frame_, kInfinity, start, rate, Loop{start, a.bars * 240 / analysis.tempo}, false});
  }

  void release(DeckState& deck, const DeckStatement& s) {
    const Segment* playing = playing_segment(deck, frame_);
    if (!playing || !playing->looped) {
      add(diag_warning("rule:release", s.deck + " is not holding at bar " + two(bar_),
                       "remove the release, or move it after the hold", s.line));
      return;
    }
    // Position and rate are read while the looped segment is still whole. The track goes on from
    // the point the loop has reached, not from where it was when the hold began.
    const double pos = track_position(*playing, frame_, sample_rate_);
    const double rate = playing->rate;
    cut_segments(deck, frame_);
    deck.segments.push_back(
        {frame_, play_out_end(*deck.analysis, frame_, pos, rate, sample_rate_), pos, rate, std::nullopt, true});
  }

  void keltra(DeckState& deck, const DeckStatement& s, const KeltraAction& a) {
    // A deck has one open keltra at a time, so the running one is closed first, whether this
    // statement names a file or only switches off. It stays closed when the new file is refused.
    close_open_effects(deck, frame_, true, false);
    if (!a.file) return;
    const std::string& file = *a.file;
    // Calling an empty std::function throws, so a checker given no loader reports a refusal
    // instead.
    KeltraLoad loaded = load_keltra_ ? load_keltra_(file) : KeltraLoad(std::string("keltra programs cannot be loaded here"));
    if (const auto* refusal = std::get_if<std::string>(&loaded)) {
      add(diag_error("rule:keltra", file + ": " + *refusal,
                     "write the construct in that file (stage x := op(...)), or name another file", s.line));
      return;
    }
    KeltraEffect& program = std::get<KeltraEffect>(loaded);
    DeckEffect effect;
    effect.label = "keltra \"" + file + "\"";
    effect.stages = std::move(program.stages);
    for (const KeltraChange& change : program.changes) {
      // Events count frames from the start of the effect, not from the start of the set.
      effect.events.push_back({change_frame(change.bars, bar_frames_), change.op, change.param, change.value});
    }
    effect.from = frame_;
    effect.to = kInfinity;
    effect.line = s.line;
    deck.effects.push_back(std::move(effect));
    // Kept as an index because a pointer could dangle when the vector grows.
    deck.open_keltra = deck.effects.size() - 1;
  }

  void pad(DeckState& deck, const DeckStatement& s, const PadAction& a) {
    // The flags are the reverse of those in keltra(): here the open pad is closed and an open
    // keltra runs on, so a deck can have one of each.
    close_open_effects(deck, frame_, false, true);
    if (!a.program) return;
    const std::string& wanted = *a.program;
    const auto labels = kdsp::pad_program_labels();
    const std::optional<std::uint32_t> program = find_pad_program(wanted);
    if (!program) {
      add(diag_error("rule:pad-program", "the pad has no program `" + wanted + "`",
                     "use one of: " + pad_program_ids(), s.line));
      return;
    }
    // Written as a negated range so that NaN counts as off the pad.
    if (!(a.x >= 0 && a.x <= 1 && a.y >= 0 && a.y <= 1)) {
      add(diag_error("rule:pad-position",
                     "the pad position x " + number_text(a.x) + " y " + number_text(a.y) + " is off the pad",
                     "write x and y between 0 and 1", s.line));
      return;
    }
    if (a.length && !(*a.length > 0)) {
      add(diag_error("rule:pad-length", "the pad needs a length",
                     "write for 4 bars, or leave it out to play until `pad off`", s.line));
      return;
    }
    const double end = a.length ? frame_ + *a.length * bar_frames_ : kInfinity;
    const kdsp::TakeMove moves[] = {
        {*program, 0, a.x, a.y, 1},
        {*program, std::isinf(end) ? kOpenPadFrames : end - frame_, a.x, a.y, 0},
    };
    // A quarter of a bar is one beat, 22050 frames when a bar has 88200.
    kdsp::TakeOperators take = kdsp::pad_take_operators(moves, bar_frames_ / 4, false);
    DeckEffect effect;
    effect.label = "pad " + std::string(labels[*program].id) + " x " + number_text(a.x) + " y " + number_text(a.y);
    for (const kdsp::PadStage& stage : take.stages) effect.stages.push_back(stage.stage);
    effect.events = std::move(take.events);
    effect.from = frame_;
    effect.to = end;
    effect.line = s.line;
    deck.effects.push_back(std::move(effect));
    // Only a pad without a length is noted as open; one with a length already has its end.
    if (std::isinf(end)) deck.open_pad = deck.effects.size() - 1;
  }

  void control(DeckState& deck, const DeckStatement& s, const ControlAction& a, std::size_t order) {
    const std::string& d = s.deck;
    const std::string& c = a.control;
    if (!is_control(c)) {
      add(diag_error("rule:control", "a deck has no control `" + c + "`",
                     "use one of: gain, low, mid, high, filter", s.line));
      return;
    }
    if (!check_control_value(c, s.line, a.value, report_.diagnostics)) return;
    if (a.ramp && !check_control_value(c, s.line, a.ramp->to, report_.diagnostics)) return;
    // Silence is no error here: the move is still stored below.
    if (!playing_segment(deck, frame_)) {
      add(diag_warning("rule:control-silent", d + at_bar(),
                       "the setting is kept for when it plays; move it if you meant it to be heard now", s.line));
    }
    if (a.ramp && !(a.ramp->over > 0)) {
      add(diag_error("rule:ramp", "a ramp needs a length", "write over 16 bars", s.line));
      return;
    }
    // Without a ramp the move starts and ends at the same frame with the same value. With one, 16
    // bars of 88200 frames put the end 1411200 frames later. It is stored before the swap runs, so
    // the swap already sees it.
    deck.controls.push_back({c, frame_, a.ramp ? frame_ + a.ramp->over * bar_frames_ : frame_, a.value,
                             a.ramp ? a.ramp->to : a.value, order, s.line});
    if (a.swap) swap(deck, s, c, *a.swap, order);
  }

  // Exchanges the levels of two controls at a later moment by adding an instant move to each deck.
  // The levels come from the moves stored so far, so statements further down the text do not
  // change what is swapped.
  void swap(DeckState& deck, const DeckStatement& s, const std::string& control, const Swap& swap,
            std::size_t order) {
    const std::string& d = s.deck;
    const std::string& e = swap.deck;
    DeckState* other = find_deck(e);
    if (!other) {
      add(diag_error("rule:deck", "there is no deck " + e + " to swap with",
                     "swap with one of: " + decks_.listed, s.line));
      return;
    }
    // A filter swaps only with a filter; gain, low, mid and high may be mixed with each other.
    if (!is_control(swap.control) || (control == "filter") != (swap.control == "filter")) {
      add(diag_error("rule:swap", d + "." + control + " cannot swap with " + e + "." + swap.control,
                     "swap like with like, e.g. " + d + "." + control + " with " + e + "." + control, s.line));
      return;
    }
    auto resolved = resolve_set_time(swap.at, decks_, sample_rate_, bar_frames_);
    if (auto* failure = std::get_if<Diagnostic>(&resolved)) {
      add(std::move(*failure));
      return;
    }
    const double at = std::get<double>(resolved) > 0 ? std::get<double>(resolved) : 0;
    const DeckState* const sides[] = {&deck, other};
    // Both decks must be playing at the moment of the swap. For one that is not, the latest end
    // among its segments decides the remedy: name that bar, or ask for a start when it has no
    // segment to name.
    for (const DeckState* side : sides) {
      if (playing_segment(*side, at)) continue;
      double last = 0;
      for (const Segment& segment : side->segments)
        if (segment.to > last) last = segment.to;
      const std::string& name = side->name;
      add(diag_error("rule:swap-ended",
                     "the swap at bar " + two(at / bar_frames_ + 1) + " comes after " + name + " has stopped",
                     last > 0 && std::isfinite(last)
                         ? "swap at or before bar " + two(last / bar_frames_ + 1) + ", where " + name + " stops"
                         : "start " + name + " before the swap",
                     s.line));
      return;
    }
    // Both levels are read half a frame before the swap, so moves that begin at the swap's own
    // frame do not count, and both are read before either deck changes. If one stood at 1 and the
    // other at 0, they leave with 0 and 1.
    const double mine = control_level_at(deck.controls, control, at - 0.5);
    const double theirs = control_level_at(other->controls, swap.control, at - 0.5);
    // One above the order of the statement, so the swap ranks after the statement's own move when
    // both fall on the same frame. The counter is moved up to match, and the next statement gets a
    // number of its own.
    deck.controls.push_back({control, at, at, theirs, theirs, order + 1, s.line});
    other->controls.push_back({swap.control, at, at, mine, mine, order + 1, s.line});
    counter_ = order + 1;
  }

  // ---- the report and the plan ----

  SetCheck finish(bool played) {
    lexer::settle(report_);
    SetCheck check{std::move(report_), std::nullopt};
    if (!played || !check.report.accepted) return check;
    MixPlan plan;
    plan.tempo = tempo_;
    plan.sample_rate = sample_rate_;
    plan.bar_frames = bar_frames_;
    plan.length = length_;
    plan.blocks = std::move(blocks_);
    for (DeckState& deck : decks_.decks) {
      plan.decks.push_back({deck.name, deck.track, tracks_[deck.track].id, std::move(deck.segments),
                            std::move(deck.controls), std::move(deck.effects)});
    }
    check.plan = std::move(plan);
    return check;
  }

  // The tracks and the loader are references to the caller's objects and must outlive the checker;
  // check_set() keeps to this by using the checker within a single call.
  const std::vector<MixTrack>& tracks_;
  const std::uint32_t sample_rate_;
  const KeltraLoader& load_keltra_;
  std::optional<DeckTracks> deck_tracks_;
  std::optional<std::string> track_list_;

  CheckReport report_;
  DeckTable decks_;
  std::size_t statements_ = 0;
  double tempo_ = 120;
  double bar_frames_ = 0;
  double length_ = 0;
  std::vector<PlanBlock> blocks_;
  std::size_t counter_ = 0;
  double frame_ = 0;  // of the block being played
  double bar_ = 1;    // that frame as a set bar, for messages
};

}  // namespace

SetCheck check_set(std::string_view text, const std::vector<MixTrack>& tracks,
                   std::uint32_t sample_rate, const KeltraLoader& load_keltra) {
  return SetChecker(tracks, sample_rate, load_keltra).run(text);
}

std::optional<std::uint32_t> find_pad_program(std::string_view name) {
  const auto labels = kdsp::pad_program_labels();
  const std::string folded = text::ascii_lower(name);
  // The first row that fits by either test wins. The id is compared with the name as written, so
  // only the display name forgives a different letter case.
  for (std::uint32_t k = 0; k < labels.size(); ++k)
    if (labels[k].id == name || text::ascii_lower(labels[k].name) == folded) return k;
  return std::nullopt;
}

std::vector<MixTrack> mix_tracks(const SetFile& set) {
  std::vector<MixTrack> tracks;
  tracks.reserve(set.tracks.size());
  // The order has to be kept, because decks and plans refer to tracks by their index. A stored
  // file name goes before the one taken from the path.
  for (const SetTrack& t : set.tracks) {
    tracks.push_back({t.id, t.name, t.file_name ? *t.file_name : file_name_string(t.file), t.analysis});
  }
  return tracks;
}

std::string file_name_string(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // Passes over an empty or "." component by cutting the text at its slash. For "a/b/." the last
    // part is ".", the rest becomes "a/b", and the next round gives "b". For "/" the rest becomes
    // empty and the loop ends.
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return {};
      rest = rest.substr(0, slash);
      continue;
    }
    if (last == "..") return {};
    return text::lossy_utf8(last);
  }
  return {};
}

}  // namespace sorvani::mix
