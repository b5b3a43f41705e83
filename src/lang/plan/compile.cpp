/*
 * Turns plan text into passes of concrete changes, checked against a session. read_plan splits the
 * text first; then each pass gets its range, the changes it keeps from the pass before and its own
 * lines, whose targets are found before their changes are read. Sums that span several lines are
 * checked once a pass is whole, and the ceilings once all passes are. Problems do not stop the
 * work but gather in findings_, and a plan is handed out only if the settled report is accepted.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text/text.h"
#include "daw/dsp/insert_load.h"
#include "lang/lexer/forms.h"
#include "lang/plan/effects.h"
#include "lang/plan/line_split.h"
#include "lang/plan/numbers.h"
#include "lang/plan/pass_session.h"
#include "lang/plan/plan.h"
#include "lang/plan/reading.h"
#include "records/session.h"
#include "records/session_timing.h"
#include "studio/tags/resolve.h"

namespace sorvani::plan {
namespace {

// Within this much past the song's end a range is taken as meaning the end.
constexpr double kEndSlack = 0.01;
// Further than this past the end a pass would only render silence, and a
// range such as "0 to 1e9" would ask for gigabytes: refused.
constexpr double kLongestPastEnd = 30;
constexpr std::size_t kMostSuggestions = 6;
// The most labels shown for one reading of a contested phrase; the rest are left out.
constexpr std::size_t kReadingLabels = 4;

constexpr std::string_view kTrackRemedy =
    "use a track id from the session, `bus <id>`, `master`, or a quoted phrase like \"the hats\"";

// The song's end in seconds: the session's length (its last clip's end
// and its tail), or the reference's end when that lies later. The
// reference counts its frames at its own rate.
double song_end_seconds(const Session& session) {
  const double rate = static_cast<double>(session.sample_rate);
  // Guards the divisions below. With an end of 0, a range that ends later than the slack counts as
  // past the end.
  if (!(rate > 0)) return 0;
  double end = session_length_seconds(session);
  if (const auto& reference = session.reference) {
    // A reference without a rate is read at the session's. Its offset is in session frames: offset
    // 48000 at 48000 Hz and 441000 frames at 44100 Hz end at 1 + 10 = 11 s.
    const double own_rate = reference->sample_rate > 0 ? static_cast<double>(reference->sample_rate) : rate;
    end = std::max(end, static_cast<double>(reference->offset) / rate +
                            static_cast<double>(reference->frames) / own_rate);
  }
  return end;
}

struct PassRange {
  double start = 0;
  double end = 0;
};

// Compiles a single text, as compile moves the findings out at its end. The session and the graph
// are not copied and must outlive it. The graph may be null, in which case quoted phrases are
// refused and the other targets still work.
class PlanCompiler {
 public:
  PlanCompiler(const Session& session, const Graph* graph) : session_(session), graph_(graph) {
    if (graph_) {
      for (const Entity& entity : graph_->entities) entities_[entity.id] = &entity;  // the later of namesakes, as resolving reads them
    }
  }

  PlanCheck compile(std::string_view text) {
    PlanReading reading = read_plan(text, session_.tempo);
    // The reader's findings come first and the checks append to them, so this must precede any
    // call to error or warning.
    findings_ = std::move(reading.diagnostics);
    const ReadPlan& read = reading.plan;
    CompiledPlan plan;
    plan.name = read.name;
    plan.preroll = read.preroll;
    const double song_end = song_end_seconds(session_);
    for (const ReadPass& pass : read.passes) {
      // A pass's own range replaces the plan's as a whole; a start from one is not mixed with an
      // end from the other.
      const std::optional<TimeRange> range = pass.range ? pass.range : read.range;
      if (!range) {
        error("plan:no-range", "pass " + pass.name + " has no range",
              "add `range <start> to <end>` to the plan or to the pass", pass.line);
        // The pass is left out of the plan, so a later pass that keeps changes takes them from the
        // last one that had a range.
        continue;
      }
      check_end(*range, song_end, pass.line);
      PlanPass compiled{pass.name, {}, pass.line, range->start, range->end, pass.play};
      // Copied before the pass's own lines are read, so the kept changes come first and count in
      // its gain sums and insert load. The first compiled pass has nothing to keep.
      if (pass.keep && !plan.passes.empty()) compiled.changes = plan.passes.back().changes;
      for (const TargetLine& line : pass.targets) compile_line(line, compiled);
      check_pass_strips(compiled);
      plan.passes.push_back(std::move(compiled));
    }
    check_ceilings(plan);
    PlanCheck check;
    check.report.diagnostics = std::move(findings_);
    lexer::settle(check.report);
    if (check.report.accepted) check.plan = std::move(plan);
    return check;
  }

 private:
  void error(std::string rule, std::string message, std::string remedy, std::uint64_t line) {
    findings_.push_back(lexer::diag_error(std::move(rule), std::move(message), std::move(remedy), line));
  }
  void warning(std::string rule, std::string message, std::string remedy, std::uint64_t line) {
    findings_.push_back(lexer::diag_warning(std::move(rule), std::move(message), std::move(remedy), line));
  }

  // Reports and never shortens the range. With the song ending at 200 s, a range to 200.005
  // passes, one to 220 gets a warning and one to 231 an error.
  void check_end(const TimeRange& range, double song_end, std::uint64_t line) {
    if (!(range.end > song_end + kEndSlack)) return;
    std::string message =
        "the range runs to " + format_clock(range.end) + ", past the song's end (" + format_clock(song_end) + ")";
    if (range.end > song_end + kLongestPastEnd) error("plan:past-the-end", std::move(message), "shorten the range", line);
    else warning("plan:past-the-end", std::move(message), "shorten the range", line);
  }

  // Reported once each, on the pass that goes past the ceiling.
  void check_ceilings(const CompiledPlan& plan) {
    // Index kMostPlanPasses is the first pass too many, as passes count from 0.
    if (plan.passes.size() > kMostPlanPasses) {
      error("plan:too-many-passes",
            "the plan has " + std::to_string(plan.passes.size()) + " passes; a plan has at most " +
                std::to_string(kMostPlanPasses),
            "split it into plans of at most " + std::to_string(kMostPlanPasses) + " passes",
            plan.passes[kMostPlanPasses].line);
    }
    // The sum runs on after the limit is crossed, so the message gives the whole length while past
    // keeps the line of the pass that crossed it.
    double seconds = 0;
    std::optional<std::uint64_t> past;
    for (const PlanPass& pass : plan.passes) {
      seconds += pass_render_seconds(pass);
      if (!past && seconds > kMostPlanSeconds) past = pass.line;
    }
    if (past) {
      error("plan:too-long",
            "the passes render " + format_clock(seconds) + " of audio; a plan renders at most " +
                format_clock(kMostPlanSeconds),
            "shorten the ranges, or split the plan", *past);
    }
  }

  // Each line is within its range, but lines stack: a pass's strip holds
  // what a strip may hold in all (its gain, with its own, within a strip
  // gain's range; its inserts within their ceilings), reported once per
  // strip and pass.
  void check_pass_strips(const PlanPass& pass) {
    check_gain_sums(pass);
    // A pass without an insert, kept or its own, skips the building of a session to measure.
    const bool adds_inserts = std::any_of(pass.changes.begin(), pass.changes.end(), [](const PlanChange& c) {
      return std::holds_alternative<Insert>(c.action);
    });
    if (!adds_inserts) return;
    const Session heard = plan_pass_session(session_, pass.changes);
    if (auto load = dsp::insert_load_problem(session_strips(heard), heard.sample_rate, heard.tempo)) {
      const bool inserts = load->kind == dsp::InsertLoadProblem::Kind::inserts;
      error(inserts ? "plan:too-many-inserts" : "plan:too-much-delay",
            load->message + " in pass " + pass.name, load->remedy, pass.line);
    }
  }

  // A strip's gain in a pass: its own, the changes without a window added
  // to it in order, and at any moment the windowed ones whose windows
  // hold that moment.
  void check_gain_sums(const PlanPass& pass) {
    // The changes are pointed to, not copied; the pointers hold because pass.changes is not
    // altered while the sums are checked.
    struct StripGains {
      PlanTarget target;
      double own = 0;
      std::vector<const PlanChange*> changes;
    };
    std::vector<StripGains> strips;
    for (const PlanChange& change : pass.changes) {
      if (!std::holds_alternative<GainAction>(change.action)) continue;
      for (const PlanTarget& target : change.targets) {
        const std::optional<double> own = own_gain(target);
        if (!own) continue;  // a strip the session lacks: the change reaches nothing
        auto found = std::find_if(strips.begin(), strips.end(), [&](const StripGains& g) { return g.target == target; });
        if (found == strips.end()) found = strips.insert(strips.end(), StripGains{target, *own, {}});
        // Order is kept, as the sum is built up in it. A change that names a strip twice is
        // entered twice.
        found->changes.push_back(&change);
      }
    }
    for (const StripGains& strip : strips) check_gain_sum(pass, strip.target, strip.own, strip.changes);
  }

  void check_gain_sum(const PlanPass& pass, const PlanTarget& target, double own,
                      const std::vector<const PlanChange*>& changes) {
    // The sum starts from the session's gain: an own gain of -3 with changes of -4 and +2 goes to
    // -7, then -5, and each step must be in range.
    double gain = own;
    struct Edge {
      double at;
      bool opens;
      double db;
      std::uint64_t line;
    };
    std::vector<Edge> edges;
    for (const PlanChange* change : changes) {
      const double db = std::get<GainAction>(change->action).db;
      // No window at either end means the whole pass. Returning at the first sum out of range
      // gives the strip one report.
      if (!change->from && !change->to) {
        gain += db;
        if (!gain_in_range(gain)) return gain_sum_error(pass, target, own, gain, change->line);
        continue;
      }
      // Both ends belong to the window, so one that closes where another
      // opens still overlaps it.
      edges.push_back({change->from.value_or(-INFINITY), true, db, change->line});
      // A missing end lies at infinity, so such a window stays open past the finite edges of the
      // others.
      edges.push_back({change->to.value_or(INFINITY), false, db, change->line});
    }
    // Opens sort before closes at the same time. Windows from 10 to 20 at +4 and from 20 to 30 at
    // +3 thus run 4, 7, 3, 0, and the 7 at second 20 is seen.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.at < b.at || (a.at == b.at && a.opens && !b.opens); });
    double windowed = 0;
    for (const Edge& edge : edges) {
      windowed += edge.opens ? edge.db : -edge.db;
      if (edge.opens && !gain_in_range(gain + windowed)) {
        return gain_sum_error(pass, target, own, gain + windowed, edge.line);
      }
    }
  }

  // Both limits are allowed; a NaN sum is not.
  static bool gain_in_range(double db) { return db >= kLowestPlanGainDb && db <= kHighestPlanGainDb; }

  void gain_sum_error(const PlanPass& pass, const PlanTarget& target, double own, double sum, std::uint64_t line) {
    const std::string range =
        "from " + lexer::number_text(kLowestPlanGainDb) + " to " + lexer::number_text(kHighestPlanGainDb) + " dB";
    error("plan:param-range",
          "the gains on " + target_name(target) + " add up to " + lexer::number_text(sum) + " dB in pass " +
              pass.name + " (its own " + lexer::number_text(own) + " dB with the changes that sound together), outside a strip's range (" +
              range + ")",
          "gains that add up to a number " + range, line);
  }

  static std::string target_name(const PlanTarget& target) {
    switch (target.kind) {
      case PlanTarget::Kind::master: return "master";
      case PlanTarget::Kind::bus: return "bus " + target.id;
      case PlanTarget::Kind::track: return target.id;
    }
    return target.id;
  }

  // The strip's own gain in the session; none when the session has no such
  // strip.
  std::optional<double> own_gain(const PlanTarget& target) const {
    // No value must stay distinct from 0 dB: check_gain_sums skips a strip without a value but
    // sums one that stands at 0.
    switch (target.kind) {
      case PlanTarget::Kind::master:
        return session_.master.gain_db;
      case PlanTarget::Kind::bus:
        for (const Bus& bus : session_.buses)
          if (bus.id == target.id) return bus.strip.gain_db;
        return std::nullopt;
      case PlanTarget::Kind::track:
        for (const Track& track : session_.tracks)
          if (track.id == target.id) return track.strip.gain_db;
        return std::nullopt;
    }
    return std::nullopt;
  }

  void compile_line(const TargetLine& target_line, PlanPass& pass) {
    const std::string_view line = target_line.text;
    // Precondition: the text holds a colon, for its position becomes an iterator offset on the
    // next line.
    const std::size_t colon = line.find(':');
    // An odd number of quotes before the first colon puts it inside a quoted phrase, as in "kick:
    // hard" mute, so there is no target part to split off and the line ends here.
    if (std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), '"') % 2 == 1) return;
    const std::uint64_t number = target_line.line;
    std::vector<PlanTarget> targets;
    for (const std::string_view piece : split_outside_quotes(line.substr(0, colon), ','))
      add_targets(piece, pass, number, targets);
    // Found once for the line, then reported for each change on it that can be read.
    const std::vector<std::string_view> silent = silent_tracks(targets, pass);
    for (const std::string_view piece : split_outside_quotes(line.substr(colon + 1), ';')) {
      std::optional<PlanChange> change = compile_change(piece, pass, number);
      if (!change) continue;
      for (const std::string_view name : silent) {
        warning("plan:silent-target",
                std::string(name) + " does not sound between " + format_clock(pass.start) + " and " +
                    format_clock(pass.end) + "; this change will not be heard",
                "check where it plays in the arrangement, or move the range", number);
      }
      // Tested after the change is read, so a line with a bad target and a bad change reports
      // both.
      if (targets.empty()) continue;
      change->targets = targets;
      pass.changes.push_back(std::move(*change));
    }
  }

  // Tries the forms in a fixed order and appends to targets. A piece that fails adds an error and
  // leaves the targets of the other pieces in place. A track whose id is "master" is not reached
  // by that word, since the master strip is tested first.
  void add_targets(std::string_view piece, const PlanPass& pass, std::uint64_t line,
                   std::vector<PlanTarget>& targets) {
    if (piece == "master") {
      targets.push_back({PlanTarget::Kind::master, {}});
    } else if (piece.starts_with("bus ")) {
      const std::string_view id = text::trim(piece.substr(4));
      if (std::any_of(session_.buses.begin(), session_.buses.end(), [&](const Bus& b) { return b.id == id; })) {
        targets.push_back({PlanTarget::Kind::bus, std::string(id)});
      } else {
        std::vector<std::string> ids;
        for (const Bus& bus : session_.buses) ids.push_back(bus.id);
        error("plan:unknown-bus", "there is no bus " + lexer::shown_name(id), "buses: " + lexer::name_list(ids), line);
      }
    } else if (piece.size() > 1 && piece.front() == '"' && piece.back() == '"') {
      add_phrase_targets(piece, pass, line, targets);
    } else if (std::any_of(session_.tracks.begin(), session_.tracks.end(),
                           [&](const Track& t) { return t.id == piece; })) {
      targets.push_back({PlanTarget::Kind::track, std::string(piece)});
    } else {
      const std::vector<std::string> ids = suggested_tracks(piece);
      error("plan:unknown-track", "there is no track " + lexer::shown_name(piece),
            ids.empty() ? std::string(kTrackRemedy) : "did you mean: " + lexer::name_list(ids), line);
    }
  }

  // Track ids that hold a dash-separated part of the piece of three or more
  // characters.
  std::vector<std::string> suggested_tracks(std::string_view piece) const {
    // "kick-in-left" gives "kick" and "left", while "in" is dropped as shorter than three. A track
    // id that holds either one is offered.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs once more when start equals the size, so an empty piece or a trailing dash gives an
    // empty part, which the length test drops. The last part then sets start past the size, which
    // ends the loop.
    while (start <= piece.size()) {
      const std::size_t dash = std::min(piece.find('-', start), piece.size());
      const std::string_view part = piece.substr(start, dash - start);
      // Counted in code points, so a letter of several bytes counts once.
      if (text::code_point_count(part) >= 3) parts.push_back(part);
      start = dash + 1;
    }
    std::vector<std::string> ids;
    for (const Track& track : session_.tracks) {
      if (ids.size() == kMostSuggestions) break;
      if (std::any_of(parts.begin(), parts.end(),
                      [&](std::string_view part) { return track.id.find(part) != std::string::npos; }))
        ids.push_back(track.id);
    }
    return ids;
  }

  std::string entity_label(const std::string& id) const {
    const auto found = entities_.find(id);
    // Falls back to the id, so a message can still be written for an id the graph lacks.
    return found == entities_.end() ? id : found->second->label;
  }

  void add_phrase_targets(std::string_view piece, const PlanPass& pass, std::uint64_t line,
                          std::vector<PlanTarget>& targets) {
    const std::string quoted = lexer::shown_name(piece);
    if (!graph_) {
      error("plan:no-tags", quoted + " needs the tag graph, which this project does not have yet",
            "arrange the project (Arrange as the record), or name track ids", line);
      return;
    }
    // The quotes are cut off, and the pass's range goes along because a phrase may mean different
    // parts at different times.
    const tags::Determination& found = resolution(piece.substr(1, piece.size() - 2), pass);
    const std::string span = format_clock(pass.start) + "–" + format_clock(pass.end);
    if (found.state == "contested") {
      // Built up as "A, B | C": commas between the labels of one reading, bars between readings.
      std::string readings;
      for (std::size_t c = 0; c < found.classes.size(); ++c) {
        if (c) readings += " | ";
        const auto& ids = found.classes[c];
        for (std::size_t i = 0; i < ids.size() && i < kReadingLabels; ++i) {
          if (i) readings += ", ";
          readings += entity_label(ids[i]);
        }
      }
      error("plan:phrase-contested", quoted + " means different things in " + span + ": " + readings,
            "name the tracks by id, or use more of their name", line);
      return;
    }
    if (found.state != "convergent") {
      error("plan:phrase-unknown", "nothing called " + quoted + " sounds in " + span,
            "check the range, or name track ids", line);
      return;
    }
    // Gathered apart from targets, so that an empty list means this phrase found no strip,
    // whatever earlier pieces gave.
    std::vector<PlanTarget> own;
    for (const std::string& id : found.class_ids) {
      const auto entity = entities_.find(id);
      if (entity == entities_.end()) continue;
      const Entity& e = *entity->second;
      PlanTarget target;
      // A bus entity gives its bus, and otherwise an entity with a track gives that track; one
      // with neither is passed over.
      if (e.kind == "bus" && e.bus) target = {PlanTarget::Kind::bus, *e.bus};
      else if (e.track) target = {PlanTarget::Kind::track, *e.track};
      else continue;
      // Several entities can lead to one strip; listing it twice would enter the change twice in
      // the gain sum.
      if (std::find(own.begin(), own.end(), target) == own.end()) own.push_back(std::move(target));
    }
    if (own.empty()) {
      error("plan:phrase-not-a-part", quoted + " resolves to sections, not to something that sounds",
            "name tracks or buses: \"the hats\", \"the bass\", or track ids", line);
      return;
    }
    targets.insert(targets.end(), own.begin(), own.end());
  }

  // Each resolution builds the graph's indexes anew, so a phrase repeated
  // on many lines of one pass is resolved once.
  const tags::Determination& resolution(std::string_view phrase, const PlanPass& pass) {
    // Start and end belong to the key because the answer depends on them; passes with equal ranges
    // share an entry.
    auto key = std::make_tuple(std::string(phrase), pass.start, pass.end);
    auto found = resolutions_.find(key);
    if (found != resolutions_.end()) return found->second;
    tags::Pointer pointer;
    pointer.start = pass.start;
    pointer.end = pass.end;
    return resolutions_.emplace(std::move(key), tags::resolve_phrase(*graph_, session_, phrase, pointer, {}))
        .first->second;
  }

  // The names of the line's tracks that have no clip in the pass's range.
  std::vector<std::string_view> silent_tracks(const std::vector<PlanTarget>& targets, const PlanPass& pass) const {
    std::vector<std::string_view> names;
    const double rate = static_cast<double>(session_.sample_rate);
    const std::uint64_t from = seconds_to_frame(pass.start, rate);
    const std::uint64_t to = seconds_to_frame(pass.end, rate);
    for (const PlanTarget& target : targets) {
      // Only tracks are looked at, so the master or a bus is not reported as silent.
      if (target.kind != PlanTarget::Kind::track) continue;
      const auto track = std::find_if(session_.tracks.begin(), session_.tracks.end(),
                                      [&](const Track& t) { return t.id == target.id; });
      if (track == session_.tracks.end()) continue;
      const std::vector<Clip> clips = track_clips_sorted(*track);
      const bool sounds = std::any_of(clips.begin(), clips.end(), [&](const Clip& clip) {
        // Caps the length so the sum cannot wrap: a clip with start 100 and length UINT64_MAX ends
        // at UINT64_MAX, not at 99.
        const std::uint64_t clip_end = clip.start + std::min(clip.length, UINT64_MAX - clip.start);
        // Touching is not overlapping: for a pass from 10 s at 48000 Hz, a clip that ends at frame
        // 480000 is silent.
        return clip.start < to && from < clip_end;
      });
      if (!sounds) names.push_back(track->name);
    }
    return names;
  }

  std::optional<PlanChange> compile_change(std::string_view piece, const PlanPass& pass, std::uint64_t line) {
    const std::vector<std::string_view> all = split_words(piece);
    PlanChange change;
    change.text = std::string(piece);
    change.line = line;
    // The words left once the times are taken out, so a window may stand anywhere in the piece:
    // "gain -3 from 0:10 to 0:20" leaves "gain" and "-3", with from at 10 and to at 20.
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < all.size();) {
      if (all[i] != "from" && all[i] != "to") {
        words.push_back(all[i++]);
        continue;
      }
      const TimeAs as = all[i] == "from" ? TimeAs::start : TimeAs::end;
      const auto time = read_time(all, i + 1, as, bar_seconds(session_.tempo));
      if (!time) {
        error("plan:time", "cannot read the time after " + std::string(all[i]),
              "write m:ss, seconds (12.5s), or `bar N`", line);
        return std::nullopt;
      }
      (as == TimeAs::start ? change.from : change.to) = time->seconds;
      // Skips the keyword and the words the time took: "bar 5" takes two, so i moves on by 3. A
      // second from or to replaces the first.
      i += 1 + time->used;
    }
    if (words.empty()) {
      error("plan:empty-change", "a target with no change",
            "write a change after the colon: mute, gain -3, reverb mix 0.3, ...", line);
      return std::nullopt;
    }
    if (!read_action(words, change, line)) return std::nullopt;
    // The window is checked last, since its warnings depend on the kind of action.
    return check_window(change, pass, line) ? std::optional<PlanChange>(std::move(change)) : std::nullopt;
  }

  // Sets change.action from the first word and what follows it. On false a finding has been added,
  // and the caller drops the change.
  bool read_action(const std::vector<std::string_view>& words, PlanChange& change, std::uint64_t line) {
    const std::string_view verb = words.front();
    std::size_t used = 1;
    if (verb == "mute" || verb == "drop" || verb == "dropout") {
      change.action = MuteAction{};
    } else if (verb == "solo") {
      change.action = SoloAction{};
    } else if (verb == "gain" || verb == "pan") {
      const auto number = words.size() > 1 ? read_number(without_decibels(words[1])) : std::nullopt;
      // An infinite gain would leave the pass's mix without a finite level.
      if (!number || !std::isfinite(*number)) {
        error("plan:number", std::string(verb) + " needs a number",
              verb == "gain" ? "gain -6 (dB, a change)" : "pan -0.5 (\u22121 left .. 1 right)", line);
        return false;
      }
      if (!strip_change_in_range(verb, words[1], *number, line)) return false;
      if (verb == "gain") change.action = GainAction{*number};
      else change.action = PanAction{*number};
      used = 2;
    } else if (is_effect_name(verb)) {
      auto built = build_effect(words, line);
      if (auto* finding = std::get_if<Diagnostic>(&built)) {
        findings_.push_back(std::move(*finding));
        return false;
      }
      change.action = std::get<Insert>(std::move(built));
      // build_effect was given every word, so the warning for leftover words below does not apply.
      return true;
    } else {
      std::vector<std::string> names(std::begin(kEffectNames), std::end(kEffectNames));
      error("plan:unknown-change", lexer::shown_name(verb) + " is not a change",
            "mute, drop, solo, gain <dB>, pan <x>, or an effect: " + lexer::name_list(names), line);
      return false;
    }
    // The change still stands: "mute now" mutes and warns about "now".
    if (words.size() > used) {
      const std::vector<std::string_view> left(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
      warning("plan:extra-words", "ignored: " + lexer::shown_name(join_words(left)), "separate changes with `;`",
              line);
    }
    return true;
  }

  // A strip gain a producer can mean, and the pan law's whole width: past
  // them a pass would render a level no one asked for, or a pan the mixer
  // only clamps.
  bool strip_change_in_range(std::string_view verb, std::string_view word, double number, std::uint64_t line) {
    const bool gain = verb == "gain";
    const double min = gain ? kLowestPlanGainDb : -1.0;
    const double max = gain ? kHighestPlanGainDb : 1.0;
    if (number >= min && number <= max) return true;
    const std::string range =
        "from " + lexer::number_text(min) + " to " + lexer::number_text(max) + (gain ? " dB" : "");
    error("plan:param-range",
          std::string(verb) + " " + lexer::shown_name(word) + " is outside its range (" + range + ")",
          "a number " + range, line);
    return false;
  }

  static std::string_view without_decibels(std::string_view word) {
    // Cuts "-3dB" and "-3db" to "-3"; other spellings such as "DB" stay and are left for the
    // number reader.
    if (word.ends_with("dB")) word.remove_suffix(2);
    if (word.ends_with("db")) word.remove_suffix(2);
    return word;
  }

  bool check_window(const PlanChange& change, const PlanPass& pass, std::uint64_t line) {
    // The start must lie strictly before the end, so a window from 10 to 10 is refused too. With
    // one end open there is nothing to compare.
    if (change.from && change.to && !(*change.from < *change.to)) {
      error("plan:window",
            "the change ends (" + format_clock(*change.to) + ") before it starts (" + format_clock(*change.from) + ")",
            "write `from <start> to <end>`", line);
      return false;
    }
    // Touching counts as outside: in a pass from 10 to 20, a window that starts at 20 or ends at
    // 10 is warned about, but the change is kept.
    if ((change.from && *change.from >= pass.end) || (change.to && *change.to <= pass.start)) {
      warning("plan:window-outside",
              "this change falls outside the pass (" + format_clock(pass.start) + "–" + format_clock(pass.end) +
                  ") and will not be heard",
              "move it inside the range", line);
    }
    // Past this line there is a window, which solo and pan do not use. They get a warning, and the
    // change keeps its from and to.
    if (!change.from && !change.to) return true;
    if (std::holds_alternative<SoloAction>(change.action)) {
      warning("plan:solo-window", "solo holds for the whole pass; its from/to are ignored",
              "use mute on the others for part of a pass", line);
    } else if (std::holds_alternative<PanAction>(change.action)) {
      warning("plan:pan-window", "pan holds for the whole pass; its from/to are ignored",
              "give the panned part a pass of its own with its own range", line);
    }
    return true;
  }

  const Session& session_;
  const Graph* graph_;
  std::unordered_map<std::string, const Entity*> entities_;
  // An ordered map, as tuples have no standard hash. Its elements do not move when more are added,
  // which the references handed out by resolution depend on.
  std::map<std::tuple<std::string, double, double>, tags::Determination> resolutions_;
  std::vector<Diagnostic> findings_;
};

}  // namespace

double pass_render_seconds(const PlanPass& pass) {
  // Time before 0 does not count: -5 to 10 is 10 s, and a range that ends before it starts is 0.
  const double start = std::max(pass.start, 0.0);
  const double end = std::max(pass.end, 0.0);
  return end > start ? end - start : 0.0;
}

PlanCheck compile_plan(std::string_view text, const Session& session, const Graph* graph) {
  // A new compiler for each call, so no findings or cached phrases carry over from another text.
  return PlanCompiler(session, graph).compile(text);
}

}  // namespace sorvani::plan
