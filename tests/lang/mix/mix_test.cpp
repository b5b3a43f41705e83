// The mix language as data. Each folder under cases/ is one family:
//   forms     the value forms (times, levels, marker references, lengths,
//             quoted texts) read from a text, and what is left current
//   parse     set texts and the parsed program, or the diagnostic that
//             stopped the parser
//   timeline  a deck's timeline driven line by line (segments, effects,
//             cuts, look-ups, closing, completing the set)
//   level     control changes and the level of a control at a frame
//   check     a set's tracks and text, the checker's report and the plan
//   reference the language's reference text, as the set editor and the
//             model asked for mix lines are given it
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "lang/lexer/forms.h"
#include "lang/mix/checker.h"
#include "lang/mix/cursor.h"
#include "lang/mix/deck_tracks.h"
#include "lang/mix/plan.h"
#include "lang/mix/program.h"
#include "lang/mix/reference.h"
#include "lang/report_text.h"
#include "support/text_cases.h"

namespace sorvani::mix {
namespace {

using lexer::number_text;
using lexer::quoted_text;

// ---- reading the cases' own little line forms ----

// Words separated by blanks; "a quoted text" is one word (without quotes).
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
    } else if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      words.push_back(line.substr(at + 1, end - at - 1));
      at = end == std::string::npos ? line.size() : end + 1;
    } else {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

double number_of(const std::string& word) {
  if (word == "inf") return INFINITY;
  if (word == "-inf") return -INFINITY;
  if (word == "nan") return NAN;
  return std::stod(word);
}

std::vector<std::vector<std::string>> lines_of(const testing::TextCase& c, std::string_view section) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : c.lines(section)) {
    std::vector<std::string> words = words_of(line);
    if (!words.empty() && words[0] != "#") lines.push_back(std::move(words));
  }
  return lines;
}

// ---- writing what the code made ----

std::string time_text(const SetTime& time) {
  std::string out;
  if (const auto* bar = std::get_if<BarAnchor>(&time.anchor)) {
    out = "bar " + number_text(bar->bar);
  } else {
    const auto& marker = std::get<MarkerAnchor>(time.anchor);
    out = "marker " + quoted_text(marker.deck) + "." + quoted_text(marker.marker);
  }
  return out + (time.end ? " end" : "") + " offset " + number_text(time.offset) + " line " +
         std::to_string(time.line);
}

std::string action_text(const DeckAction& action) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, StartAction>) {
          std::string sync = a.sync.kind == SyncKind::none        ? "none"
                             : a.sync.kind == SyncKind::set_tempo ? "set"
                                                                  : "deck " + quoted_text(a.sync.deck);
          return "start at " + quoted_text(a.at_deck) + "." + quoted_text(a.at_marker) + " sync " + sync;
        } else if constexpr (std::is_same_v<A, StopAction>) {
          return "stop";
        } else if constexpr (std::is_same_v<A, HoldAction>) {
          return "hold " + quoted_text(a.at_deck) + "." + quoted_text(a.at_marker) + " for " +
                 number_text(a.bars);
        } else if constexpr (std::is_same_v<A, ReleaseAction>) {
          return "release";
        } else if constexpr (std::is_same_v<A, KeltraAction>) {
          return "keltra " + (a.file ? quoted_text(*a.file) : "off");
        } else if constexpr (std::is_same_v<A, PadAction>) {
          if (!a.program) return "pad off x " + number_text(a.x) + " y " + number_text(a.y);
          return "pad " + quoted_text(*a.program) + " x " + number_text(a.x) + " y " + number_text(a.y) +
                 (a.length ? " for " + number_text(*a.length) : "");
        } else {
          std::string out = "control " + quoted_text(a.control) + " " + number_text(a.value);
          if (a.ramp) out += " to " + number_text(a.ramp->to) + " over " + number_text(a.ramp->over);
          if (a.swap)
            out += " swap with " + quoted_text(a.swap->deck) + "." + quoted_text(a.swap->control) + " at " +
                   time_text(a.swap->at);
          return out;
        }
      },
      action);
}

std::string program_text(const SetParse& parsed) {
  if (const auto* failure = std::get_if<Diagnostic>(&parsed)) return lang::cases::diagnostic_text(*failure);
  const SetProgram& p = std::get<SetProgram>(parsed);
  // The line is the first `set` line's: a proposal is told where it names the set.
  std::string out =
      "name " + (p.name ? quoted_text(*p.name) + " line " + std::to_string(p.set_line) : "none") + "\n";
  out += "tempo " + (p.tempo ? number_text(p.tempo->bpm) + " line " + std::to_string(p.tempo->line) : "none") + "\n";
  for (const DeckDecl& d : p.decks)
    out += "deck " + quoted_text(d.name) + " = " + quoted_text(d.file) + " line " + std::to_string(d.line) + "\n";
  for (const AtBlock& b : p.blocks) {
    out += "at " + time_text(b.time) + " (block line " + std::to_string(b.line) + ")\n";
    for (const DeckStatement& s : b.statements)
      out += "  " + quoted_text(s.deck) + " line " + std::to_string(s.line) + ": " + action_text(s.action) + "\n";
  }
  return out;
}

std::string segment_text(const Segment& s) {
  std::string out = "segment " + number_text(s.from) + " to " + number_text(s.to) + " pos " + number_text(s.pos) +
                    " rate " + number_text(s.rate);
  if (s.looped) out += " loop " + number_text(s.looped->start) + " length " + number_text(s.looped->length);
  if (s.seamless) out += " seamless";
  return out + "\n";
}

std::string control_text(const ControlEvent& e) {
  return "control " + e.control + " " + number_text(e.from) + " to " + number_text(e.to) + " start " +
         number_text(e.start) + " end " + number_text(e.end) + " order " + std::to_string(e.order) + " line " +
         std::to_string(e.line) + "\n";
}

std::string effect_text(const DeckEffect& e) {
  std::string out = "effect " + quoted_text(e.label) + " " + number_text(e.from) + " to " + number_text(e.to) +
                    " line " + std::to_string(e.line) + "\n";
  for (const kdsp::OperatorStage& stage : e.stages) {
    out += "    stage " + std::string(stage.spec ? stage.spec->name : "none") + " mode " +
           std::to_string(stage.mode) + " [";
    for (std::size_t i = 0; i < stage.value_count(); ++i) out += (i ? ", " : "") + number_text(stage.values[i]);
    out += "]\n";
  }
  for (const kdsp::ParamEvent& ev : e.events)
    out += "    event frame " + std::to_string(ev.frame) + " op " + std::to_string(ev.op) + " param " +
           std::to_string(ev.param) + " value " + number_text(ev.value) + "\n";
  return out;
}

std::string plan_text(const std::optional<MixPlan>& plan) {
  if (!plan) return "no plan\n";
  std::string out = "tempo " + number_text(plan->tempo) + " sample_rate " + std::to_string(plan->sample_rate) +
                    " bar_frames " + number_text(plan->bar_frames) + " length " + number_text(plan->length) + "\n";
  for (const PlanBlock& b : plan->blocks)
    out += "block line " + std::to_string(b.line) + " frame " + number_text(b.frame) + "\n";
  for (const PlanDeck& d : plan->decks) {
    out += "deck " + quoted_text(d.id) + " track " + std::to_string(d.track) + " " + quoted_text(d.track_id) + "\n";
    for (const Segment& s : d.segments) out += "  " + segment_text(s);
    for (const ControlEvent& e : d.controls) out += "  " + control_text(e);
    for (const DeckEffect& e : d.effects) out += "  " + effect_text(e);
  }
  return out;
}

// ---- value forms ----

std::string form_result(std::string form, const std::string& input) {
  if (form.ends_with('\n')) form.pop_back();
  lexer::Lexed lexed = lexer::lex(input, {"bar", "bars", "beat", "beats", "inf", "dB", "start"});
  if (lexed.error) return "lex error: " + lexed.error->message + "\n";
  MixCursor c(std::move(lexed.tokens));
  const std::vector<std::string> words = words_of(form);
  std::string out;
  bool ok = false;
  if (words[0] == "time") {
    SetTime time;
    ok = c.parse_time(time);
    if (ok) out = time_text(time) + "\n";
  } else if (words[0] == "level") {
    double level = 0;
    ok = c.parse_level(level);
    if (ok) out = "level " + number_text(level) + "\n";
  } else if (words[0] == "marker") {
    std::string deck, marker;
    ok = c.parse_marker_ref(deck, marker);
    if (ok) out = "deck " + quoted_text(deck) + " marker " + quoted_text(marker) + "\n";
  } else if (words[0] == "units") {
    double bars = 0;
    ok = c.parse_units(number_of(words[1]), bars);
    if (ok) out = "bars " + number_text(bars) + "\n";
  } else if (form.starts_with("quoted|")) {
    // quoted|WHAT|EXAMPLE
    const std::size_t bar = form.find('|', 7);
    const std::string what = form.substr(7, bar - 7);
    const std::string example = form.substr(bar + 1);
    std::string text;
    ok = c.expect_quoted(what, example, text);
    if (ok) out = "text " + quoted_text(text) + "\n";
  }
  if (!ok && !c.failure()) return "unknown form " + form + "\n";
  if (!ok) return lang::cases::diagnostic_text(*c.failure());
  return out + "next " + c.describe_found() + " line " + std::to_string(c.current().line) + "\n";
}

SORVANI_TEXT_CASES(MixFormCases, "tests/lang/mix/cases/forms", [](const testing::TextCase& c) {
  return testing::Outputs{{"result", form_result(c.text("form"), c.text("input"))}};
});

SORVANI_TEXT_CASES(MixParseCases, "tests/lang/mix/cases/parse", [](const testing::TextCase& c) {
  return testing::Outputs{{"program", program_text(parse_set(c.text("input")))}};
});

// ---- timelines ----

// A deck driven by lines of the "steps" section:
//   rate R                       the sample rate of look-ups (48000)
//   track seconds S tempo T beat B   the deck's analysis
//   segment FROM TO POS RATE [loop START LENGTH]
//   effect FROM TO [keltra|pad]  an effect, open as the running keltra or pad
//   cut X | close X keltra|pad|both | complete BAR_FRAMES
//   playing X | position X       the playing segment, the track second there
// Each line that changes the deck is followed by the deck as it stands.
std::string timeline_result(const testing::TextCase& c) {
  Analysis analysis;
  analysis.seconds = 300;
  analysis.tempo = 120;
  DeckState deck;
  deck.name = "a";
  deck.analysis = &analysis;
  double rate = 48000;
  std::string out;
  auto state = [&] {
    std::string s;
    for (const Segment& seg : deck.segments) s += "  " + segment_text(seg);
    for (const DeckEffect& e : deck.effects) s += "  " + effect_text(e);
    s += "  open keltra " + (deck.open_keltra ? std::to_string(*deck.open_keltra) : "none") + " pad " +
         (deck.open_pad ? std::to_string(*deck.open_pad) : "none") + "\n";
    return s;
  };
  for (const auto& w : lines_of(c, "steps")) {
    std::string line;
    for (const std::string& word : w) line += (line.empty() ? "" : " ") + word;
    out += line + "\n";
    if (w[0] == "rate") {
      rate = number_of(w[1]);
    } else if (w[0] == "track") {
      analysis.seconds = number_of(w[2]);
      analysis.tempo = number_of(w[4]);
      analysis.first_beat = number_of(w[6]);
    } else if (w[0] == "segment") {
      Segment s{number_of(w[1]), number_of(w[2]), number_of(w[3]), number_of(w[4]), std::nullopt, false};
      if (w.size() > 7 && w[5] == "loop") s.looped = Loop{number_of(w[6]), number_of(w[7])};
      deck.segments.push_back(s);
    } else if (w[0] == "effect") {
      DeckEffect e;
      e.label = "e" + std::to_string(deck.effects.size());
      e.from = number_of(w[1]);
      e.to = number_of(w[2]);
      deck.effects.push_back(e);
      if (w.size() > 3 && w[3] == "keltra") deck.open_keltra = deck.effects.size() - 1;
      if (w.size() > 3 && w[3] == "pad") deck.open_pad = deck.effects.size() - 1;
    } else if (w[0] == "cut") {
      cut_segments(deck, number_of(w[1]));
      out += state();
    } else if (w[0] == "close") {
      close_open_effects(deck, number_of(w[1]), w[2] != "pad", w[2] != "keltra");
      out += state();
    } else if (w[0] == "complete") {
      std::vector<DeckState> decks{deck};
      const CompletedTimelines done = complete_timelines(decks, number_of(w[1]));
      deck = decks[0];
      out += "  length " + number_text(done.length) + "\n";
      for (const OpenHold& hold : done.open_holds) out += "  open hold from " + number_text(hold.from) + "\n";
      out += state();
    } else if (w[0] == "playing") {
      const Segment* s = playing_segment(deck, number_of(w[1]));
      out += "  " + (s ? segment_text(*s) : "none\n");
    } else if (w[0] == "position") {
      const Segment* s = playing_segment(deck, number_of(w[1]));
      out += "  " + (s ? number_text(track_position(*s, number_of(w[1]), rate)) : "not playing") + "\n";
    } else if (w[0] == "bar") {
      out += "  " + number_text(bar_second(analysis, number_of(w[1]))) + "\n";
    } else if (w[0] == "play-out") {
      out += "  " + number_text(play_out_end(analysis, number_of(w[1]), number_of(w[2]), number_of(w[3]), rate)) + "\n";
    } else {
      ADD_FAILURE() << "unknown step " << line;
    }
  }
  return out;
}

SORVANI_TEXT_CASES(MixTimelineCases, "tests/lang/mix/cases/timeline", [](const testing::TextCase& c) {
  return testing::Outputs{{"result", timeline_result(c)}};
});

// "event CONTROL FROM TO START END ORDER" lines, then "at CONTROL FRAME".
std::string level_result(const testing::TextCase& c) {
  std::vector<ControlEvent> events;
  std::string out;
  for (const auto& w : lines_of(c, "steps")) {
    if (w[0] == "event") {
      events.push_back({w[1], number_of(w[2]), number_of(w[3]), number_of(w[4]), number_of(w[5]),
                        static_cast<std::size_t>(std::stoul(w[6])), 1});
    } else {
      out += w[1] + " at " + w[2] + ": " + number_text(control_level_at(events, w[1], number_of(w[2]))) + "\n";
    }
  }
  return out;
}

SORVANI_TEXT_CASES(MixLevelCases, "tests/lang/mix/cases/level", [](const testing::TextCase& c) {
  return testing::Outputs{{"levels", level_result(c)}};
});

// ---- the checker ----

// "track ID FILE [name NAME] tempo T beat B seconds S key K" or "track ID
// FILE unanalysed", each followed by its "marker ID GROUP START END" lines.
std::vector<MixTrack> tracks_of(const testing::TextCase& c) {
  std::vector<MixTrack> tracks;
  for (const auto& w : lines_of(c, "tracks")) {
    if (w[0] == "track") {
      MixTrack t;
      t.id = w[1];
      t.file_name = w[2];
      t.name = w[1];
      std::size_t at = 3;
      if (at < w.size() && w[at] == "name") {
        t.name = w[at + 1];
        at += 2;
      }
      if (at < w.size() && w[at] != "unanalysed") {
        Analysis a;
        a.tempo = number_of(w[at + 1]);
        a.first_beat = number_of(w[at + 3]);
        a.seconds = number_of(w[at + 5]);
        a.key.camelot = w[at + 7];
        t.analysis = a;
      }
      tracks.push_back(std::move(t));
    } else if (w[0] == "marker") {
      tracks.back().analysis->markers.push_back(
          {w[1], "", w[2], static_cast<std::uint32_t>(std::stoul(w[3])), static_cast<std::uint32_t>(std::stoul(w[4]))});
    }
  }
  return tracks;
}

// "FILE stage OPERATOR [VALUE...]", "FILE change BARS OP PARAM VALUE" and
// "FILE refuse MESSAGE" lines: what the set's keltra loader answers.
KeltraLoader loader_of(const testing::TextCase& c) {
  std::map<std::string, KeltraLoad> files;
  if (c.find("keltra")) {
    for (const std::string& line : c.lines("keltra")) {
      const std::vector<std::string> w = words_of(line);
      if (w.size() < 2) continue;
      if (w[1] == "refuse") {
        files[w[0]] = line.substr(line.find(" refuse ") + 8);
        continue;
      }
      if (!files.contains(w[0])) files[w[0]] = KeltraEffect{};
      auto& effect = std::get<KeltraEffect>(files[w[0]]);
      if (w[1] == "stage") {
        kdsp::OperatorStage stage = kdsp::initial_param_values(*kdsp::find_operator_spec(w[2]));
        for (std::size_t i = 3; i < w.size(); ++i) stage.values[i - 3] = number_of(w[i]);
        effect.stages.push_back(stage);
      } else {
        effect.changes.push_back({number_of(w[2]), std::stoul(w[3]), std::stoul(w[4]), number_of(w[5])});
      }
    }
  }
  return [files](std::string_view file) -> KeltraLoad {
    const auto it = files.find(std::string(file));
    if (it == files.end()) return std::string("there is no such file in the set's folder");
    return it->second;
  };
}

SORVANI_TEXT_CASES(MixCheckCases, "tests/lang/mix/cases/check", [](const testing::TextCase& c) {
  const std::vector<MixTrack> tracks = tracks_of(c);
  const std::string* rate = c.find("rate");
  // "blanks N": the input followed by N spaces, for texts too large to keep;
  // "repeat" lines "N LINE": LINE appended N times, each "#" in it the
  // count from 1 (line numbers follow the input's).
  std::string input = c.text("input");
  if (const std::string* blanks = c.find("blanks")) input.append(std::stoul(*blanks), ' ');
  if (c.find("repeat")) {
    for (const std::string& line : c.lines("repeat")) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const std::size_t times = std::stoul(line.substr(0, blank));
      for (std::size_t n = 1; n <= times; ++n) {
        std::string made = line.substr(blank + 1);
        for (std::size_t at = made.find('#'); at != std::string::npos; at = made.find('#', at)) {
          made.replace(at, 1, std::to_string(n));
        }
        input += made + "\n";
      }
    }
  }
  const SetCheck check = check_set(input, tracks, rate ? std::stoul(*rate) : 48000, loader_of(c));
  EXPECT_EQ(check.plan.has_value(), check.report.accepted);
  return testing::Outputs{{"report", lang::cases::report_text(check.report)}, {"plan", plan_text(check.plan)}};
});

// The names the set shows its tracks under, and the promise they keep:
// each reaches its own track alone, whatever names the tracks share.
SORVANI_TEXT_CASES(MixTrackNameCases, "tests/lang/mix/cases/track_names", [](const testing::TextCase& c) {
  const std::vector<MixTrack> tracks = tracks_of(c);
  const DeckTracks names(tracks);
  std::string shown;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    shown += names.shown(i) + "\n";
    EXPECT_EQ(names.named(names.shown(i)), std::vector<std::size_t>{i}) << names.shown(i);
  }
  return testing::Outputs{{"shown", shown}};
});

// The case file holds the text and a line feed: the text itself ends
// without one.
SORVANI_TEXT_CASES(MixReferenceCases, "tests/lang/mix/cases/reference", [](const testing::TextCase&) {
  const std::string& text = mix_language_reference();
  EXPECT_FALSE(text.ends_with('\n'));
  EXPECT_EQ(&text, &mix_language_reference()) << "made once";
  return testing::Outputs{{"text", text + "\n"}};
});

// ---- texts no case file should hold ----

TEST(MixParser, HostileTextsEndWithoutCrashing) {
  std::string many_blocks;
  for (int i = 0; i < 20000; ++i) many_blocks += "at bar " + std::to_string(i + 1) + " { a: stop }\n";
  const SetParse parsed = parse_set(many_blocks);
  ASSERT_TRUE(std::holds_alternative<SetProgram>(parsed));
  EXPECT_EQ(std::get<SetProgram>(parsed).blocks.size(), 20000u);
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(parse_set("at bar 1 {" + std::string(100000, '{'))));
  EXPECT_TRUE(std::holds_alternative<Diagnostic>(parse_set(std::string("deck a = \"x\0y\"", 14) + "\xff")));
}

// A pad program's name with a blank or a dash reaches the look-up written
// in double quotes.
TEST(MixChecker, PadProgramsAreFoundByIdOrByNameInAnyLetterCase) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"lpf", 0}, {"Low-Pass", 0}, {"low-pass", 0}, {"RING MOD", 9}, {"ring", 9}, {"Slicer", 7},
      {"LPF", std::nullopt}, {"wah", std::nullopt}, {"", std::nullopt}, {"ring mod ", std::nullopt}};
  for (const auto& [name, program] : cases) EXPECT_EQ(find_pad_program(name), program) << name;
}

TEST(MixChecker, BarsAndRatesNeverDivideByNothing) {
  MixTrack track{"t", "t", "T.wav", Analysis{}};
  track.analysis->seconds = 60;
  track.analysis->markers.push_back({"intro", "", "intro", 1, 5});
  const KeltraLoader none;
  const std::string set = "deck a = \"T.wav\"\nat bar 1 { a: start at a.intro }\nat a.intro.end { a: stop }\n";
  for (const double tempo : std::vector<double>{0.0, -120.0, NAN, INFINITY}) {
    track.analysis->tempo = tempo;
    const SetCheck check = check_set(set, {track}, 48000, none);
    EXPECT_FALSE(check.report.accepted) << tempo;
    EXPECT_EQ(check.report.diagnostics.at(0).rule, "rule:deck-analysed") << tempo;
  }
  track.analysis->tempo = 120;
  const SetCheck silent_rate = check_set(set, {track}, 0, none);
  EXPECT_FALSE(silent_rate.report.accepted);
  EXPECT_FALSE(silent_rate.plan);
  const SetCheck far = check_set("deck a = \"T.wav\"\ntempo 120\nat bar 1e300 { a: start at a.intro }", {track}, 48000, none);
  EXPECT_FALSE(far.report.accepted);
  EXPECT_EQ(far.report.diagnostics.back().rule, "rule:time");
}

}  // namespace
}  // namespace sorvani::mix
