// The live record and proposals as data. Each folder under cases/ is one
// family:
//   record    a record's entries, and the mix text, shared files and play
//             clock that follow from them
//   merge     a record held and entries merged into it: the outcome and
//             the entries held afterwards
//   proposal  a record, the time and a proposal: the verdict
//   level     a record and a set.mix: the text that brings a set.mix a
//             crash left behind level with the record
//   invite    invite addresses from their parts
//
// Entries are written one a line: "<seq> <by> <at_ms> <act>", the act as
//   mix <text>            ("\n" and "\r" in the text stand for the characters)
//   mix@<bar> <text>      a mix act with its bar
//   file <name> <text>
//   play <bar> <at_ms>
//   stop <at_ms>
//   tracks <id>:<hash> ...
#include "lunvik/live/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/number_text.h"
#include "lang/lexer/forms.h"
#include "lang/mix/checker.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/proposal.h"
#include "support/text_cases.h"

namespace sorvani::live {
namespace {

using sorvani::testing::TextCase;

std::string record_test_unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
      out += text[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string record_test_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The next blank-separated word of `line` from `at`, moving `at` past it.
std::string record_test_word(const std::string& line, std::size_t& at) {
  const std::size_t end = std::min(line.find(' ', at), line.size());
  std::string word = line.substr(at, end - at);
  at = std::min(end + 1, line.size());
  return word;
}

Act record_test_act(const std::string& line, std::size_t& at) {
  const std::string kind = record_test_word(line, at);
  if (kind == "mix" || kind.starts_with("mix@")) {
    ActMix mix{record_test_unescaped(line.substr(at)), std::nullopt};
    if (kind != "mix") mix.at = std::stod(kind.substr(4));
    return mix;
  }
  if (kind == "file") {
    std::string name = record_test_word(line, at);
    return ActFile{std::move(name), record_test_unescaped(line.substr(at))};
  }
  if (kind == "play") {
    const double bar = std::stod(record_test_word(line, at));
    return ActPlay{bar, std::stoll(record_test_word(line, at))};
  }
  if (kind == "stop") return ActStop{std::stoll(record_test_word(line, at))};
  ActTracks tracks;
  while (at < line.size()) {
    const std::string pair = record_test_word(line, at);
    const std::size_t colon = pair.find(':');
    SharedTrack track;
    track.id = pair.substr(0, colon);
    track.name = track.id;
    track.hash = pair.substr(colon + 1);
    tracks.tracks.push_back(track);
  }
  return tracks;
}

std::vector<Entry> record_test_entries(const TextCase& c, std::string_view section) {
  std::vector<Entry> entries;
  if (!c.find(section)) return entries;
  for (const std::string& line : c.lines(section)) {
    if (line.empty()) continue;
    std::size_t at = 0;
    Entry entry;
    entry.seq = std::stoull(record_test_word(line, at));
    entry.by = record_test_word(line, at);
    entry.at_ms = std::stoll(record_test_word(line, at));
    entry.act = record_test_act(line, at);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string record_test_clock(const PlayState& state) {
  return std::string("playing ") + (state.playing ? "true" : "false") + " bar " +
         json::f64_text(state.bar) + (state.playing ? " since " + std::to_string(state.since_ms) : "") + "\n";
}

SORVANI_TEXT_CASES(LiveRecord, "tests/lunvik/live/cases/record", [](const TextCase& c) {
  const std::vector<Entry> entries = record_test_entries(c, "entries");
  std::string files;
  for (const auto& [name, text] : shared_files_of_record(entries)) {
    files += name + " " + record_test_escaped(text) + "\n";
  }
  return sorvani::testing::Outputs{{"mix", record_test_escaped(record_mix_text(entries)) + "\n"},
                                   {"files", files},
                                   {"clock", record_test_clock(record_clock(entries))}};
});

SORVANI_TEXT_CASES(LiveMixLevel, "tests/lunvik/live/cases/level", [](const TextCase& c) {
  const std::vector<Entry> entries = record_test_entries(c, "entries");
  std::string written = c.text("set.mix");
  if (written.ends_with('\n')) written.pop_back();
  const std::string mix = record_test_unescaped(written);
  const std::optional<std::string> level = mix_left_behind(entries, mix);
  return sorvani::testing::Outputs{{"level", (level ? record_test_escaped(*level) : "(stays)") + "\n"}};
});

SORVANI_TEXT_CASES(LiveMerge, "tests/lunvik/live/cases/merge", [](const TextCase& c) {
  Record record = new_live_record("friday");
  record.entries = record_test_entries(c, "held");
  const Result<std::size_t> merged = merge_record_entries(record, record_test_entries(c, "incoming"));
  std::string held;
  for (const Entry& e : record.entries) held += std::to_string(e.seq) + " " + e.by + "\n";
  return sorvani::testing::Outputs{
      {"outcome", (merged ? "appended " + std::to_string(*merged) : merged.error().message) + "\n"},
      {"after", held}};
});

// The set the proposals are checked against: one analysed track of 120 BPM
// whose intro is bars 1 to 17, at 48000 Hz.
std::vector<mix::MixTrack> record_test_tracks() {
  Analysis analysis;
  analysis.seconds = 300;
  analysis.tempo = 120;
  analysis.key.camelot = "8A";
  analysis.markers.push_back({"intro", "intro", "intro", 1, 17});
  analysis.markers.push_back({"drop1", "drop", "drop1", 17, 49});
  return {{"t1", "Amen", "Amen.wav", analysis}, {"t2", "Think", "Think.wav", analysis}};
}

SORVANI_TEXT_CASES(LiveProposal, "tests/lunvik/live/cases/proposal", [](const TextCase& c) {
  const std::vector<Entry> entries = record_test_entries(c, "record");
  const std::int64_t now = c.find("now") ? std::stoll(c.text("now")) : 0;
  const std::vector<mix::MixTrack> tracks = record_test_tracks();
  const CheckMixText check = [&](std::string_view text) {
    return mix::check_set(text, tracks, 48000, mix::KeltraLoader{});
  };
  const ProposalVerdict verdict = apply_proposal(entries, c.text("proposal"), now, check);
  EXPECT_EQ(verdict.accepted(), verdict.issues.empty());
  std::string out;
  if (verdict.accepted()) {
    out = "accepted, " + (verdict.acting_bar ? "acting at bar " + lexer::number_text(*verdict.acting_bar)
                                             : std::string("acting at no particular bar")) + "\n";
  }
  for (const ProposalIssue& issue : verdict.issues) {
    out += issue.rule + " line " + std::to_string(issue.line) +
           (issue.next_bar ? " next_bar " + std::to_string(*issue.next_bar) : "") + "\n  " + issue.message +
           "\n  remedy: " + issue.remedy + "\n";
  }
  return sorvani::testing::Outputs{{"verdict", out}};
});

// Lines of "<reach>|<set>|<code>".
SORVANI_TEXT_CASES(LiveInvite, "tests/lunvik/live/cases/invite", [](const TextCase& c) {
  std::string out;
  for (const std::string& line : c.lines("parts")) {
    const std::size_t first = line.find('|');
    const std::size_t second = line.find('|', first + 1);
    out += invite_url(line.substr(0, first), line.substr(first + 1, second - first - 1),
                      line.substr(second + 1)) + "\n";
  }
  return sorvani::testing::Outputs{{"url", out}};
});

TEST(LiveRecordEntries, AppendedEntriesAreNumberedFromOne) {
  Record record = new_live_record("friday");
  append_record_entry(record, "host", 1000, ActMix{"tempo 120", std::nullopt});
  append_record_entry(record, "guest", 2000, ActPlay{1.0, 2000});
  ASSERT_EQ(record.entries.size(), 2u);
  EXPECT_EQ(record.entries[0].seq, 1u);
  EXPECT_EQ(record.entries[1].seq, 2u);
  EXPECT_EQ(record.entries[1].by, "guest");
  EXPECT_EQ(record.set, "friday");
}

// Equality compares values: -0.0 equals 0.0, NaN equals nothing, and every
// field of a shared track and its analysis counts.
TEST(LiveRecordEntries, EntriesAreEqualByValue) {
  SharedTrack track{"a", "A", "a.wav", "h", 10, 100, 48000, 2, Analysis{}};
  track.analysis->markers.push_back({"intro", "intro", "intro", 1, 17});
  track.analysis->bars.push_back({-10.0f, 0.5f});
  const Entry base{1, "host", 5, ActTracks{{track}}};
  EXPECT_TRUE(entries_equal(base, base));

  const std::vector<std::function<void(SharedTrack&)>> changes = {
      [](SharedTrack& t) { t.bytes = 11; },
      [](SharedTrack& t) { t.file_name = "b.wav"; },
      [](SharedTrack& t) { t.analysis->tempo = 1; },
      [](SharedTrack& t) { t.analysis->edited = true; },
      [](SharedTrack& t) { t.analysis->key.camelot = "8A"; },
      [](SharedTrack& t) { t.analysis->markers[0].group = "x"; },
      [](SharedTrack& t) { t.analysis->bars[0].low = 0.25f; },
      [](SharedTrack& t) { t.analysis->bars.clear(); },
      [](SharedTrack& t) { t.analysis.reset(); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SharedTrack other = track;
    changes[i](other);
    EXPECT_FALSE(entries_equal(base, Entry{1, "host", 5, ActTracks{{other}}})) << "change " << i;
  }
  const Entry zero{1, "host", 5, ActPlay{0.0, 7}};
  EXPECT_TRUE(entries_equal(zero, Entry{1, "host", 5, ActPlay{-0.0, 7}}));
  const Entry nan{1, "host", 5, ActMix{"x", std::nan("")}};
  EXPECT_FALSE(entries_equal(nan, nan));
  EXPECT_FALSE(entries_equal(Entry{1, "host", 5, ActMix{"x", 1.0}}, Entry{1, "host", 5, ActMix{"x", std::nullopt}}));
  EXPECT_FALSE(entries_equal(Entry{1, "host", 5, ActStop{7}}, Entry{1, "host", 5, ActPlay{1.0, 7}}));
}

TEST(LiveRecordEntries, ActsReadFromTheirJsonFormsOrSayWhatIsMissing) {
  const json::Value play = json::parse_value(R"({"kind": "play", "bar": 9.5, "at_ms": 1700000000000})").value();
  const Result<Act> read = act_from_value(play);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(entries_equal(Entry{1, "x", 0, *read}, Entry{1, "x", 0, ActPlay{9.5, 1700000000000}}));

  const Result<Act> mix = act_from_value(json::parse_value(R"({"kind": "mix", "text": "a"})").value());
  ASSERT_TRUE(mix.ok());
  EXPECT_FALSE(std::get<ActMix>(*mix).at.has_value());

  for (const char* text : {R"({"kind": "stop"})", R"({"kind": "dance"})", R"({"text": "a"})"}) {
    const Result<Act> refused = act_from_value(json::parse_value(text).value());
    EXPECT_FALSE(refused.ok()) << text;
  }
}

}  // namespace
}  // namespace sorvani::live
