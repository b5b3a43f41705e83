/*
 * Checks the pad history as a text with one JSON entry per line, and the other shapes an entry
 * takes: the reply array, the sorted JSON value and the array form. read_history_text returns a
 * plain vector, so a line it cannot use shows only as an entry that is not there, and the tests
 * compare counts or track names to notice it. Reading a single entry goes through read_json_text
 * instead, which reports its error. The fixture and kLine are the shared inputs, and both are
 * already in the exact form the writer produces.
 */
#include "records/pad_history.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture_text;
using testing::keys_of;
using testing::outcome;

// Kept in the writer's own compact form and field order, because one test compares written text
// with it. The track must stay the first "a" in the line, since another test replaces that word to
// make lines with other names.
const std::string kLine =
    R"({"track":"a","span":[0,10],"file":"f","note":"n","unix":5,)"
    R"("before":{"file":"","frames":0,"offset":0,"channels":2,"clips":[]}})";

TEST(PadHistoryForm, FileReadsAndWritesBackByteForByte) {
  std::string text = fixture_text("history.jsonl");
  std::vector<HistoryEntry> entries = read_history_text(text);
  // Skipped lines raise no error, so this count is what shows that the whole fixture was read. It
  // also guards the indexing below.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(write_history_text(entries), text);
  EXPECT_EQ(entries[0].before.clips.size(), 2u);
  EXPECT_EQ(entries[0].before.clips[1].source, 4800u);
  EXPECT_EQ(entries[1].note, "keltra \"riser\"");
  // The largest 64-bit number has to survive exactly. Passing it through a double would round it,
  // as doubles hold whole numbers exactly only up to 2 to the power 53.
  EXPECT_EQ(entries[2].span.second, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(entries[2].before.channels, 65535u);
  EXPECT_EQ(write_history_text({}), "");
}

TEST(PadHistoryForm, RouteReplyIsTheEntriesInFieldOrder) {
  std::vector<HistoryEntry> entries = read_history_text(fixture_text("history.jsonl"));
  std::string expected = "[";
  for (const HistoryEntry& entry : entries) {
    // The size passes 1 once an entry follows the opening bracket, so the comma goes between
    // entries and not before the first.
    if (expected.size() > 1) expected += ",";
    expected += write_json_compact(entry);
  }
  expected += "]";
  EXPECT_EQ(write_json_reply(entries), expected);
  EXPECT_EQ(write_json_reply(std::vector<HistoryEntry>{}), "[]");
}

TEST(PadHistoryForm, UndoValueShowsSortedKeys) {
  // The vector is a temporary, but it lives to the end of this statement, and the JSON value is
  // finished by then.
  json::Value undo = to_json_value(read_history_text(fixture_text("history.jsonl"))[0]);
  EXPECT_EQ(keys_of(undo),
            (std::vector<std::string>{"before", "file", "note", "span", "track", "unix"}));
  EXPECT_EQ(keys_of(*undo.find("before")),
            (std::vector<std::string>{"channels", "clips", "file", "frames", "offset"}));
  EXPECT_EQ(json::write_value_compact(*undo.find("span")), "[0,4800]");
  EXPECT_EQ(json::write_value_compact(undo.find("before")->find("clips")->as_array()[0]),
            R"({"length":4800,"source":0,"start":0})");
}

TEST(PadHistoryForm, PrintValue) {
  // The braces fill the members in order: track, file, span, clips, peak. The JSON value lists the
  // same five sorted by key.
  TrackPrint print{"t1", "derived/pad/t1-0001.wav", {0, 4800}, 3, 0.5f};
  json::Value value = to_json_value(print);
  EXPECT_EQ(json::write_value_compact(value),
            R"({"clips":3,"file":"derived/pad/t1-0001.wav","peak":0.5,"span":[0,4800],)"
            R"("track":"t1"})");
  // Here NaN shows as null, since this value is for display and is not read back as a print.
  print.peak = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(to_json_value(print).find("peak")->is_null());
  print.peak = 0.1f;  // widened to 64 bits
  EXPECT_EQ(json::write_value_compact(*to_json_value(print).find("peak")), "0.10000000149011612");
}

TEST(PadHistoryForm, LinesThatReadAndLinesThatAreSkipped) {
  struct Case {
    std::string text;
    std::vector<std::string> tracks;  // of the entries read, in order
  };
  // Takes the three characters of "a", quotes included, out of a fresh copy of kLine, so the
  // shared line stays unchanged.
  auto with_track = [](std::string track) {
    std::string line = kLine;
    line.replace(line.find("\"a\""), 3, "\"" + track + "\"");
    return line;
  };
  // A line that is not a full entry costs just that line, and its neighbours are still read. A
  // span needs exactly two numbers, and channels may be 65535 but not 65536. In the array form,
  // before may stop after its fourth element, as in ["",0,0,2], because clips has a default; with
  // three elements channels is missing and the line is skipped.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\n", {}},
      {with_track("1") + "\nnot json\n" + with_track("3") + "\n", {"1", "3"}},
      {with_track("1") + "\r\n" + with_track("2") + "\r\n", {"1", "2"}},
      {with_track("1") + "\n" + with_track("2"), {"1", "2"}},  // last line without LF
      {with_track("1") + "\n\n" + with_track("2") + "\n", {"1", "2"}},
      {" \t" + with_track("1") + " \r\n", {"1"}},
      {with_track("1") + with_track("2") + "\n", {}},  // text after the value
      // Any byte sequence that is not UTF-8 empties the whole history.
      {with_track("1") + "\n\xff\n" + with_track("2") + "\n", {}},
      {with_track("1") + "\n\xed\xa0\x80\n", {}},       // a surrogate
      {with_track("1") + "\n\xc0\xaf\n", {}},           // overlong
      {with_track("é") + "\n", {"é"}},
      // The line of a missing key, of a short span or a long one is skipped.
      {R"({"track":"a","span":[0,1],"file":"f","unix":5,"before":["",0,0,2]})" "\n" +
           with_track("2"),
       {"2"}},
      {R"({"track":"a","span":[1],"file":"f","note":"n","unix":5,"before":["",0,0,2]})", {}},
      {R"({"track":"a","span":[1,2,3],"file":"f","note":"n","unix":5,"before":["",0,0,2]})", {}},
      {R"({"track":"x","span":[1,2],"file":"f","note":"n","unix":5,"before":["",0,0,65535],"extra":1})",
       {"x"}},
      {R"({"track":"x","span":[1,2],"file":"f","note":"n","unix":5,"before":["",0,0,65536]})", {}},
      {R"(["x",[0,48000],"f","label",5,["",0,0,2]])", {"x"}},
      {R"(["x",[0,48000],"f","label",5])", {}},
      {R"(["x",[0,48000],"f","label",5,["",0,0]])", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tracks;
    for (const HistoryEntry& entry : read_history_text(c.text)) tracks.push_back(entry.track);
    EXPECT_EQ(tracks, c.tracks) << c.text;
  }
}

TEST(PadHistoryForm, ArrayFormEqualsTheObjectForm) {
  // The array for before has four elements, so clips takes its default and is written out as an
  // empty list in the object form.
  auto from_array = read_json_text<HistoryEntry>(R"(["t1",[0,48000],"f","label",5,["",0,0,2]])");
  ASSERT_TRUE(from_array.ok()) << outcome(from_array);
  EXPECT_EQ(write_json_compact(from_array.value()),
            R"({"track":"t1","span":[0,48000],"file":"f","note":"label","unix":5,)"
            R"("before":{"file":"","frames":0,"offset":0,"channels":2,"clips":[]}})");
  // An extra key is lost when the entry is written again; "clips" comes back.
  auto extra = read_json_text<HistoryEntry>(
      R"({"extra":[1,{"x":2}],"track":"a","span":[0,10],"file":"f","note":"n","unix":5,)"
      R"("before":{"file":"","frames":0,"offset":0,"channels":2}})");
  ASSERT_TRUE(extra.ok()) << outcome(extra);
  // The text read here starts with an unknown key and lacks clips. Equality with kLine shows both
  // effects at once: the first is gone, the second is written.
  EXPECT_EQ(write_json_compact(extra.value()), kLine);
}

// Refusals of one history entry: the cases under cases/history-entry-text.
SORVANI_TEXT_CASES(HistoryEntryRefusals, "tests/records/second_half/cases/history-entry-text",
                   [](const testing::TextCase& c) {
                     return testing::refusal_outputs(
                         c, [](std::string_view text) { return read_json_text<HistoryEntry>(text); });
                   });

}  // namespace
}  // namespace sorvani
