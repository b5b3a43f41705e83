// Playing a live set as data: the acts play and stop append, the files a
// proposal may bring, the guest's clock estimate and what its record
// watcher takes from a reply. Case families under cases/:
//   start_stop  a record (one act a line: "play <bar> <at_ms>",
//               "stop <at_ms>", "mix <text>" with "\n" for a line feed),
//               the time, and what play (with an optional bar) and stop give
//   files       a proposal's files ("<name> <size in bytes>" a line) and
//               text size: the refusal, or "judged"
//   status      HTTP statuses as the guest's status line shows them
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/number_text.h"
#include "base/json/reader.h"
#include "lunvik/live_play/clock_estimate.h"
#include "lunvik/live_play/proposal_files.h"
#include "lunvik/live_play/start_stop.h"
#include "lunvik/live_play/watch_batch.h"
#include "support/text_cases.h"

namespace sorvani::live_play {
namespace {

using sorvani::testing::TextCase;

// Builds the record a case starts from, one entry for each line that isn't blank and in the order
// written; a case with no record section starts from an empty one. Any first word other than play
// or stop becomes a mix, and a number that does not parse makes std::stod or std::stoll throw.
std::vector<Entry> play_logic_entries(const TextCase& c) {
  std::vector<Entry> entries;
  if (!c.find("record")) return entries;
  for (const std::string& line : c.lines("record")) {
    if (line.empty()) continue;
    Entry entry;
    // Read before the push, so numbering starts at 1 and has no gaps: a blank line between two
    // acts still leaves them as 1 and 2.
    entry.seq = entries.size() + 1;
    entry.by = "host";
    const std::size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // With no space in the line, npos + 1 wraps to 0 and rest is the whole line, so a bare "mix"
    // becomes a mix whose text is "mix".
    const std::string rest = line.substr(space + 1);
    if (kind == "play") {
      const std::size_t gap = rest.find(' ');
      // "play 4.5 1200" gives bar 4.5 at 1200 ms: the bar may be fractional, the time is a whole
      // number.
      entry.act = ActPlay{std::stod(rest.substr(0, gap)), std::stoll(rest.substr(gap + 1))};
    } else if (kind == "stop") {
      entry.act = ActStop{std::stoll(rest)};
    } else {
      std::string text = rest;
      // Each replacement shortens the text by one character and cannot form a new pair, so
      // searching again from the start still ends.
      for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
      entry.act = ActMix{text, std::nullopt};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Turns either act's result into text, a refusal's message included, so rewording a refusal
// changes the output.
std::string play_logic_act(const Result<Act>& act) {
  if (!act) return "refused: " + act.error().message + "\n";
  if (const auto* play = std::get_if<ActPlay>(&*act)) {
    return "play bar " + json::f64_text(play->bar) + " at " + std::to_string(play->at_ms) + "\n";
  }
  // Only play and stop are expected here; std::get throws if the act is a mix.
  return "stop at " + std::to_string(std::get<ActStop>(*act).at_ms) + "\n";
}

// Both acts are computed from the same entries and time, and neither sees the other's result.
SORVANI_TEXT_CASES(LivePlayStartStop, "tests/lunvik/live_play/cases/start_stop", [](const TextCase& c) {
  const std::vector<Entry> entries = play_logic_entries(c);
  const std::int64_t now = std::stoll(c.text("now"));
  std::optional<double> bar;
  if (const std::string* given = c.find("bar")) bar = std::stod(*given);
  return sorvani::testing::Outputs{{"play", play_logic_act(play_act(entries, bar, now))},
                                   {"stop", play_logic_act(stop_act(entries, now))}};
});

SORVANI_TEXT_CASES(LivePlayFiles, "tests/lunvik/live_play/cases/files", [](const TextCase& c) {
  Proposal proposal;
  // Only the text's length matters, so it is filler; a case that gives no text_size gets ten
  // bytes.
  proposal.text = std::string(c.find("text_size") ? std::stoull(c.text("text_size")) : 10, 'a');
  for (const std::string& line : c.lines("files")) {
    if (line.empty()) continue;
    // Splits at the last space so that a name may hold spaces: "my kick.wav 2048" is the file "my
    // kick.wav" with 2048 bytes.
    const std::size_t space = line.rfind(' ');
    proposal.files.emplace_back(line.substr(0, space), std::string(std::stoull(line.substr(space + 1)), 'x'));
  }
  const std::optional<ProposalIssue> refusal = proposal_files_refusal(proposal);
  std::string shown = "judged\n";
  if (refusal) shown = refusal->rule + " line " + std::to_string(refusal->line) + "\n  " + refusal->message +
                       "\n  remedy: " + refusal->remedy + "\n";
  return sorvani::testing::Outputs{{"verdict", shown}};
});

SORVANI_TEXT_CASES(LivePlayStatus, "tests/lunvik/live_play/cases/status", [](const TextCase& c) {
  std::string shown;
  for (const std::string& line : c.lines("codes")) {
    if (!line.empty()) shown += status_display(std::stoi(line)) + "\n";
  }
  return sorvani::testing::Outputs{{"shown", shown}};
});

// A sample lists the guest's time at the start, the master's reading and the round trip, in ms;
// the offset expected is reading - start - half the round trip.
struct ClockCase {
  const char* what;
  std::vector<ClockSample> samples;
  std::optional<ClockEstimate> expected;
};

// In the first case the samples starting at 2000 and 4000 tie at 12 ms; the earlier must win,
// giving 3994 and not 4994. Half of 7 counts as 3, so 400 - 100 - 3 is 297. The -3 sample must be
// dropped before the shortest is chosen, or it would beat the 9 ms one.
TEST(LivePlayClock, TheShortestRoundTripWinsAndItsMidpointIsTheMastersReading) {
  const std::vector<ClockCase> cases = {
      {"first of two equal shortest",
       {{1000, 5000, 40}, {2000, 6000, 12}, {3000, 7000, 30}, {4000, 9000, 12}, {5000, 9000, 50}},
       ClockEstimate{6000 - 2000 - 6, 12}},
      {"an odd round trip rounds its half down", {{100, 400, 7}}, ClockEstimate{297, 7}},
      {"a zero round trip subtracts nothing", {{100, 400, 0}}, ClockEstimate{300, 0}},
      {"a master behind gives a negative offset", {{10000, 8500, 4}}, ClockEstimate{-1502, 4}},
      {"a negative round trip is no measurement", {{100, 400, -3}, {100, 900, 9}}, ClockEstimate{796, 9}},
      {"nothing answered", {}, std::nullopt},
      {"only negative round trips", {{100, 400, -1}}, std::nullopt},
  };
  for (const ClockCase& c : cases) {
    const std::optional<ClockEstimate> got = best_clock_estimate(c.samples);
    // ASSERT rather than EXPECT: the lines below dereference both optionals, which is valid only
    // once they agree on holding a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->offset_ms, c.expected->offset_ms) << c.what;
    EXPECT_EQ(got->rtt_ms, c.expected->rtt_ms) << c.what;
  }
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void; a body that fails to
// parse is reported and the test carries on.
json::Value play_logic_json(std::string_view text) {
  json::TextReader reader(text);
  json::Value value;
  EXPECT_TRUE(reader.parse_value_as_written(value) && reader.finish()) << text;
  return value;
}

// The largest 64-bit value is accepted and one more gives nothing instead of wrapping. 1e3 is
// refused although it equals 1000, so how the number is written counts, not just its value.
TEST(LivePlayClock, OnlyAnIntegerMsThatFitsIsAReading) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"ms": 1700000000123})", 1700000000123},
      {R"({"ms": -5, "other": 1})", -5},
      {R"({"ms": 9223372036854775807})", 9223372036854775807},
      {R"({"ms": 9223372036854775808})", std::nullopt},
      {R"({"ms": 1.5})", std::nullopt},
      {R"({"ms": 1e3})", std::nullopt},
      {R"({"ms": "1000"})", std::nullopt},
      {R"({"time": 1000})", std::nullopt},
      {R"([1000])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(master_clock_reading(play_logic_json(body)), expected) << body;
  }
}

// The number held goes into since unchanged, 12 and not 13, and 0 asks from the beginning.
TEST(LivePlayWatcher, AsksForTheEntriesAfterTheOnesHeld) {
  EXPECT_EQ(record_request_path(12), "/peer/record?since=12&wait=20");
  EXPECT_EQ(record_request_path(0), "/peer/record?since=0&wait=20");
}

// One unknown act kind discards the good entry before it too. The same entry twice counts as 2, so
// repeats are neither merged nor refused at this step.
TEST(LivePlayWatcher, ABatchIsTakenWholeOrNotAtAll) {
  const std::string good =
      R"({"seq": 3, "by": "ana", "at_ms": 5, "act": {"kind": "stop", "at_ms": 5}})";
  const std::string bad = R"({"seq": 4, "by": "ana", "at_ms": 5, "act": {"kind": "rewind"}})";
  // None: the reply does not read, and the watcher pauses before asking
  // again; an empty batch is the end of a held request.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {R"({"entries": [)" + good + "]}", 1},
      {R"({"entries": [)" + good + "," + good + R"(], "more": true})", 2},
      {R"({"entries": []})", 0},
      {R"({"entries": [)" + good + "," + bad + "]}", std::nullopt},
      {R"({"entries": {}})", std::nullopt},
      {R"({"other": []})", std::nullopt},
      {R"([)" + good + "]", std::nullopt},
      {R"("entries")", std::nullopt},
  };
  for (const auto& [body, count] : cases) {
    std::optional<std::vector<Entry>> batch = record_batch(play_logic_json(body));
    // Reduced to an optional count so that an empty batch, 0, stays distinct from no batch.
    EXPECT_EQ(batch ? std::optional<std::size_t>(batch->size()) : std::nullopt, count) << body;
  }
}

}  // namespace
}  // namespace sorvani::live_play
