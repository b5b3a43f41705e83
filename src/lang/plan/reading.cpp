/*
 * Reads a plan's text line by line into its name, range, pre-roll and passes, with a diagnostic
 * for each line it refuses. read_plan cuts and numbers the lines, and PlanReader picks a handler
 * by the first word. Lines depend on those before them: a range, a play count, a keep or a change
 * goes to the latest pass. A refused line does not stop the reading, so one run can report several
 * findings. Change lines are kept as text, and finish hands everything over at the end.
 */
#include "lang/plan/reading.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "base/text/text.h"
#include "lang/lexer/forms.h"
#include "lang/plan/numbers.h"
#include "lang/plan/plan.h"
#include "lang/plan/line_split.h"

namespace sorvani::plan {
namespace {

constexpr std::string_view kEnDash = "\u2013";
constexpr double kLongestPreroll = 30;
constexpr std::uint64_t kMostPlays = 64;

constexpr std::string_view kRangeRemedy =
    "range 0:15 to 0:20, range bars 11-14, or range bar 11 to bar 14";
constexpr std::string_view kPassRemedy = "start a pass with `pass <name>`";

// Everything from the first "--" outside double quotes on.
std::string_view without_comment(std::string_view line) {
  // A single "-" stays, so "gain -3 -- softer" keeps its "gain -3".
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (!quoted && line[i] == '-' && i + 1 < line.size() && line[i + 1] == '-')
      return line.substr(0, i);
  }
  return line;
}

// The text after the first word, trimmed.
std::string_view rest_after(std::string_view line, std::string_view first_word) {
  // Only the length of `first_word` is used, so it must be the very start of `line`.
  return text::trim(line.substr(first_word.size()));
}

std::optional<double> read_seconds_word(std::string_view word) {
  if (const auto colon = word.find(':'); colon != std::string_view::npos) {
    const auto minutes = read_number(word.substr(0, colon));
    const auto seconds = read_number(word.substr(colon + 1));
    if (!minutes || !seconds) return std::nullopt;
    // "1:15" gives 1 * 60 + 15 = 75 seconds.
    return *minutes * 60 + *seconds;
  }
  while (!word.empty() && word.back() == 's') word.remove_suffix(1);
  // Trailing "s" letters are gone by now: "2s" reads as 2, and a bare "s" is empty and gives none.
  return read_number(word);
}

// Where a word splits for "bars A-B": its first "-" or en dash.
std::optional<std::pair<std::string_view, std::string_view>> split_bar_span(std::string_view word) {
  const auto dash = word.find('-');
  const auto en = word.find(kEnDash);
  if (dash == std::string_view::npos && en == std::string_view::npos) return std::nullopt;
  if (en == std::string_view::npos || (dash != std::string_view::npos && dash < en))
    return std::pair{word.substr(0, dash), word.substr(dash + 1)};
  // The en dash takes more than one byte, so the second half starts after its full size.
  return std::pair{word.substr(0, en), word.substr(en + kEnDash.size())};
}

// Reads the words after "range"; on failure the message of plan:range.
struct RangeRead {
  std::optional<TimeRange> range;
  std::string message;
};

RangeRead range_failure(std::string message) { return {std::nullopt, std::move(message)}; }

RangeRead read_range_words(const std::vector<std::string_view>& words, double bar) {
  // Once "bars" is written, only the "A-B" form is tried, with no fall back to the forms below.
  if (words.size() > 1 && words[1] == "bars") {
    const auto span = words.size() > 2 ? split_bar_span(words[2]) : std::nullopt;
    if (!span) return range_failure("write bars as `bars 11-14`");
    const auto first = read_number(span->first);
    const auto last = read_number(span->second);
    if (!first || !last) return range_failure("bars must be numbers");
    // At 120 beats a minute a bar lasts 2 seconds, so "bars 11-14" runs from 2 * 10 = 20 to 2 * 14
    // = 28 seconds: the last bar is included.
    return {TimeRange{std::max(0.0, bar * (*first - 1)), bar * *last}, {}};
  }
  if (words.size() == 2) {
    // Handles a range written as one word, such as "0:15-0:20".
    if (const auto dash = words[1].find('-'); dash != std::string_view::npos) {
      const std::vector<std::string_view> start_word{words[1].substr(0, dash)};
      const std::vector<std::string_view> end_word{words[1].substr(dash + 1)};
      const auto start = read_time(start_word, 0, TimeAs::start, bar);
      if (!start) return range_failure("unreadable start");
      const auto end = read_time(end_word, 0, TimeAs::end, bar);
      if (!end) return range_failure("unreadable end");
      return {TimeRange{start->seconds, end->seconds}, {}};
    }
  }
  const auto start = read_time(words, 1, TimeAs::start, bar);
  if (!start) return range_failure("unreadable start: write m:ss, seconds, or `bar N`");
  // In "range bar 11 to bar 14" the start uses two words, so `at` is 3, on "to", and moves to 4
  // for the end. The joining word may be left out.
  std::size_t at = 1 + start->used;
  if (at < words.size() && (words[at] == "-" || words[at] == kEnDash || words[at] == "to")) ++at;
  const auto end = read_time(words, at, TimeAs::end, bar);
  if (!end) return range_failure("unreadable end: write `<start> to <end>`");
  return {TimeRange{start->seconds, end->seconds}, {}};
}

// Reading state: the plan so far, its findings, and whether any is an error.
class PlanReader {
 public:
  explicit PlanReader(double tempo) : bar_(bar_seconds(tempo)) {}

  void read_line(std::string_view raw, std::uint64_t number) {
    const std::string_view line = text::trim(without_comment(raw));
    // words.front() below needs at least one word, so blank and comment-only lines must leave
    // here.
    if (line.empty()) return;
    const std::vector<std::string_view> words = split_words(line);
    const std::string_view first = words.front();
    // Keywords are compared as whole words and before the colon test: "pass 2: loud" starts a pass
    // named "2: loud", while "pass: mute" is kept as a change.
    if (first == "plan") {
      const std::string_view name = rest_after(line, first);
      reading_.plan.name = name.empty() ? "plan" : std::string(name);
    } else if (first == "range") {
      read_range(words, number);
    } else if (first == "preroll") {
      read_preroll(words, number);
    } else if (first == "pass") {
      start_pass(rest_after(line, first), number);
    } else if (first == "play" || first == "loop") {
      read_play(words, number);
    } else if (first == "keep") {
      // A line that starts with a digit is not taken as a change, so "0:15 to 0:20" without its
      // "range" is reported as unknown instead of being filed under a target "0".
      read_keep(number);
    } else if (line.find(':') != std::string_view::npos && !(line[0] >= '0' && line[0] <= '9')) {
      if (reading_.plan.passes.empty()) {
        error("plan:outside-pass", "a change before the first pass", std::string(kPassRemedy), number);
      } else {
        reading_.plan.passes.back().targets.push_back({number, std::string(line)});
      }
    } else {
      error("plan:unknown", "cannot read " + lexer::shown_name(first),
            "lines are: plan, range, preroll, pass, play, keep, or `<target>: <change>`", number);
    }
  }

  PlanReading finish() && {
    // With an earlier error nothing is added: a plan whose only line is a bad range gets
    // plan:range alone, not plan:empty as well.
    if (reading_.plan.passes.empty() && !errors_) {
      if (reading_.plan.range) {
        // A range without passes is still a plan: one pass, played once, with no range of its own
        // and no changes.
        reading_.plan.passes.push_back(ReadPass{"as it is", 1, std::nullopt, 1, false, {}});
      } else {
        error("plan:empty", "a plan needs a range and at least one pass",
              "range 0:15 to 0:20, then pass <name> with its changes", 1);
      }
    }
    return std::move(reading_);
  }

 private:
  void error(std::string rule, std::string message, std::string remedy, std::uint64_t line) {
    reading_.diagnostics.push_back(lexer::diag_error(std::move(rule), std::move(message), std::move(remedy), line));
    errors_ = true;
  }

  void read_range(const std::vector<std::string_view>& words, std::uint64_t number) {
    RangeRead read = read_range_words(words, bar_);
    if (!read.range) {
      error("plan:range", std::move(read.message), std::string(kRangeRemedy), number);
      return;
    }
    const TimeRange range = *read.range;
    // Equal ends are refused too, and the negated form also catches an undefined time.
    if (!(range.start < range.end)) {
      error("plan:range",
            "the range ends (" + format_clock(range.end) + ") before it starts (" + format_clock(range.start) + ")",
            "write `range <start> to <end>`", number);
      return;
    }
    // Before the first pass the range belongs to the plan, after that to the latest pass. A second
    // one in the same place replaces the first.
    if (reading_.plan.passes.empty()) reading_.plan.range = range;
    else reading_.plan.passes.back().range = range;
  }

  void read_preroll(const std::vector<std::string_view>& words, std::uint64_t number) {
    const auto time = read_time(words, 1, TimeAs::start, bar_);
    if (!time) {
      error("plan:time", "cannot read the pre-roll", "preroll 2s", number);
      return;
    }
    // A pre-roll outside 0 to 30 seconds is moved to the nearer limit without a finding. Read as a
    // start, "preroll bar 3" means two bars.
    reading_.plan.preroll = std::clamp(time->seconds, 0.0, kLongestPreroll);
  }

  void start_pass(std::string_view name, std::uint64_t number) {
    ReadPass pass;
    // The size is read before the push, so a third pass without a name becomes "pass 3".
    pass.name = name.empty() ? "pass " + std::to_string(reading_.plan.passes.size() + 1) : std::string(name);
    pass.line = number;
    reading_.plan.passes.push_back(std::move(pass));
  }

  void read_play(const std::vector<std::string_view>& words, std::uint64_t number) {
    if (reading_.plan.passes.empty()) {
      error("plan:outside-pass", "`play` belongs inside a pass", std::string(kPassRemedy), number);
      return;
    }
    ReadPass& pass = reading_.plan.passes.back();
    // Without a count both "play" and "loop" repeat until stopped, while "loop 4" plays four
    // times, the same as "play 4".
    if (words.size() < 2 || words[1] == "forever" || words[1] == "loop") {
      pass.play = 0;
      return;
    }
    std::string_view count = words[1];
    while (!count.empty() && count.back() == 'x') count.remove_suffix(1);
    // Any "x" at the end is cut by now, so "4x" reads as 4. Signs and fractions are no count and
    // end in the error below.
    const auto plays = read_count(count);
    if (plays && *plays >= 1 && *plays <= kMostPlays) {
      pass.play = static_cast<std::uint32_t>(*plays);
      return;
    }
    // A refused count puts the pass back to one play, even when an earlier line had set another.
    pass.play = 1;
    error("plan:play", "play " + lexer::shown_name(words[1]) + ": a count from 1 to 64, or `loop`", "play 4",
          number);
  }

  void read_keep(std::uint64_t number) {
    if (reading_.plan.passes.empty()) {
      error("plan:outside-pass", "`keep` belongs inside a pass", std::string(kPassRemedy), number);
    } else if (reading_.plan.passes.size() == 1) {
      // Pushed directly and not through error(), so errors_ stays false: a needless `keep` is only
      // a warning.
      reading_.diagnostics.push_back(
          lexer::diag_warning("plan:keep-first", "the first pass has nothing to keep", "remove `keep`", number));
    } else {
      // Only marks the pass; no changes are copied here.
      reading_.plan.passes.back().keep = true;
    }
  }

  double bar_;
  PlanReading reading_;
  bool errors_ = false;
};

}  // namespace

// Four beats of 60 / tempo seconds: 120 gives 2 seconds. A tempo below 1 or undefined counts as 1,
// which rules out a division by zero and keeps a bar within 240 seconds.
double bar_seconds(double tempo) { return 240.0 / (tempo >= 1 ? tempo : 1.0); }

std::optional<ReadTime> read_time(const std::vector<std::string_view>& words, std::size_t at,
                                  TimeAs as, double bar) {
  if (at >= words.size()) return std::nullopt;
  if (words[at] == "bar") {
    if (at + 1 >= words.size()) return std::nullopt;
    const auto n = read_number(words[at + 1]);
    if (!n) return std::nullopt;
    // Bars count from 1, so bar 11 starts after ten bars and ends after eleven: 20 and 22 seconds
    // when a bar lasts 2.
    const double bars = as == TimeAs::start ? *n - 1 : *n;
    return ReadTime{std::max(0.0, bar * bars), 2};
  }
  const auto seconds = read_seconds_word(words[at]);
  if (!seconds) return std::nullopt;
  // Only bar times are held at 0 or above; a negative time in seconds is passed on as read.
  return ReadTime{*seconds, 1};
}

PlanReading read_plan(std::string_view text, double tempo) {
  PlanReader reader(tempo);
  std::uint64_t number = 0;
  std::size_t start = 0;
  // With "<=" an empty text, or the end after a last newline, still counts as one empty line; the
  // break below ends the loop.
  while (start <= text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are counted as well, so the numbers in the findings match the text as written.
    reader.read_line(line, ++number);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return std::move(reader).finish();
}

}  // namespace sorvani::plan
