/*
 * Takes the arrangement record through its forms: values are built here or read from a fixture,
 * written as compact text, read again, and the texts are compared. The JSON value made for replies
 * is checked apart from the stored text, since its keys differ. The list readers work on a
 * TextReader and are checked both alone and through read_list, which wraps them into a ReadResult,
 * so lists and whole records can share the same refusal cases. The tests share just one constant
 * string, so their order does not matter.
 */
#include "records/arrangement.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture_text;
using testing::keys_of;
using testing::outcome;

// For texts that are expected to read. The refusal cases call the reader itself, because they need
// the error and not the value.
Arrangement read_arrangement(std::string_view bytes) {
  return testing::read_value(read_json_bytes<Arrangement>(bytes));
}

TEST(ArrangementForm, FixtureReadsAndWritesBackByteForByte) {
  std::string text = fixture_text("arrangement.json");
  Arrangement arrangement = read_arrangement(text);
  EXPECT_EQ(write_json_compact(arrangement), text);

  EXPECT_EQ(arrangement.bar_frames, 96000.0);
  EXPECT_EQ(arrangement.repeats[0].record_bars, BarSpan(33, 41));
  // The end of this span is the largest 32-bit unsigned number, so a signed or narrower type for
  // bars would break the round trip.
  EXPECT_EQ(arrangement.unexplained[1], BarSpan(0, 4294967295u));
  // The sizes are asserted, not just expected, because the lines after them index into the lists
  // and must not run when a list is too short.
  ASSERT_EQ(arrangement.stems.size(), 2u);
  EXPECT_EQ(arrangement.stems[0].first, "t1");
  ASSERT_EQ(arrangement.stems[0].second.size(), 2u);
  // The f suffix matters: 0.1f widened to double is 0.10000000149011612, so comparing a float
  // width with plain 0.1 would fail.
  EXPECT_EQ(arrangement.stems[0].second[0].width, 0.1f);
  EXPECT_TRUE(arrangement.stems[1].second.empty());
  EXPECT_EQ(arrangement.sections[1].source, "repeat");
}

TEST(ArrangementForm, EmptyListsAreWrittenAndReadBack) {
  Arrangement empty;
  // A whole number in a floating field is written with its fraction, 88200.0, while the integer
  // counts come out as a bare 0. The expected text depends on that difference.
  empty.bar_frames = 88200.0;
  std::string text = write_json_compact(empty);
  EXPECT_EQ(text,
            R"({"bar_frames":88200.0,"song_bars":0,"stem_bars":0,"sections":[],"repeats":[],)"
            R"("unexplained":[],"own_fit_median":0.0,"explained_threshold":0.0,"clips":0,)"
            R"("stems":[],"reference":[],"seconds":0.0,"placed_fit":0.0})");
  EXPECT_EQ(write_json_compact(read_arrangement(text)), text);
}

TEST(ArrangementForm, ReplyValueLeavesOutStemsAndReference) {
  json::Value reply = to_json_value(read_arrangement(fixture_text("arrangement.json")));
  EXPECT_EQ(keys_of(reply),
            (std::vector<std::string>{"bar_frames", "clips", "explained_threshold",
                                      "own_fit_median", "placed_fit", "repeats", "seconds",
                                      "sections", "song_bars", "stem_bars", "unexplained"}));
  // find() gives a pointer that is dereferenced at once, so this relies on the key check just
  // above and on the fixture holding a repeat.
  const json::Value& repeat = reply.find("repeats")->as_array()[0];
  EXPECT_EQ(keys_of(repeat),
            (std::vector<std::string>{"absent", "fit", "placed", "present", "record_bars",
                                      "source_bars", "undetermined"}));
  EXPECT_EQ(json::write_value_compact(*repeat.find("record_bars")), "[33,41]");
  EXPECT_EQ(json::write_value_compact(*reply.find("unexplained")), "[[45,48],[0,4294967295]]");
}

// The file must read back: floats that are not finite are stored finite.
TEST(ArrangementForm, NonFiniteFiguresAreStoredFiniteAndReadBack) {
  Arrangement arrangement;
  // NaN becomes 0, and an infinity becomes the largest finite number of its sign and of the
  // field's own width. The float rms_db therefore ends at -3.4028235e38 and the double fit at
  // 1.7976931348623157e308.
  arrangement.bar_frames = std::numeric_limits<double>::quiet_NaN();
  arrangement.seconds = -std::numeric_limits<double>::infinity();
  BarStats silent;
  silent.rms_db = -std::numeric_limits<float>::infinity();
  silent.centroid_hz = std::numeric_limits<float>::quiet_NaN();
  arrangement.reference.push_back(silent);
  Repeat repeat;
  repeat.fit = std::numeric_limits<double>::infinity();
  arrangement.repeats.push_back(repeat);

  std::string text = write_json_compact(arrangement);
  // A plain text search is enough here, since no string in this arrangement contains the word.
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rms_db":-3.4028235e38)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fit":1.7976931348623157e308)"), std::string::npos) << text;
  Arrangement back = read_arrangement(text);
  EXPECT_EQ(back.bar_frames, 0.0);
  EXPECT_EQ(back.seconds, std::numeric_limits<double>::lowest());
  EXPECT_EQ(back.reference[0].rms_db, std::numeric_limits<float>::lowest());
  EXPECT_EQ(back.reference[0].centroid_hz, 0.0f);
  EXPECT_EQ(back.repeats[0].fit, std::numeric_limits<double>::max());
  // Writing a second time changes nothing: the replaced figures are finite and have an exact text,
  // so a stored file stays stable over repeated reads and writes.
  EXPECT_EQ(write_json_compact(back), text);
}

// The tail of a repeat object, closing brace included, to be put after a record_bars member. It
// leaves out placed on purpose, so that the default is used.
const std::string kRepeatRest =
    R"("source_bars":[9,17],"fit":0.5,"present":[],"absent":["t2"],"undetermined":[]})";

TEST(ArrangementForm, RepeatDefaultsPlacedAndReadsSpans) {
  auto repeat = json::read_json_bytes<Repeat>(R"({"record_bars":[33,41],)" + kRepeatRest);
  ASSERT_TRUE(repeat.ok()) << outcome(repeat);
  EXPECT_TRUE(repeat.value().placed.empty());
  EXPECT_EQ(repeat.value().record_bars, BarSpan(33, 41));
  // The array form follows field order: record_bars, source_bars, fit, present, absent,
  // undetermined. Placed would be the seventh element, so leaving it off the end gives the same
  // empty list as the missing key does.
  auto as_array = json::read_json_bytes<Repeat>(R"([[33,41],[9,17],0.5,[],["t2"],[]])");
  ASSERT_TRUE(as_array.ok()) << outcome(as_array);
  EXPECT_EQ(json::write_json_compact(as_array.value()),
            json::write_json_compact(repeat.value()));
}

// Refusals of a repeat and of arrangement.json: the cases under
// cases/repeat-bytes and cases/arrangement-bytes.
SORVANI_TEXT_CASES(RepeatRefusals, "tests/records/second_half/cases/repeat-bytes", [](const testing::TextCase& c) {
  // The lambda settles the template argument, since the name of a function template alone cannot
  // be passed as a reader.
  return testing::refusal_outputs(c, [](std::string_view text) { return json::read_json_bytes<Repeat>(text); });
});

SORVANI_TEXT_CASES(ArrangementRefusals, "tests/records/second_half/cases/arrangement-bytes",
                   [](const testing::TextCase& c) {
                     return testing::refusal_outputs(
                         c, [](std::string_view text) { return read_json_bytes<Arrangement>(text); });
                   });

// A list read by one of the list readers, the whole text being that list.
template <class T, class Read>
json::ReadResult<T> read_list(std::string_view text, Read read) {
  // The list readers stop after one value, so finish() must succeed too before the text counts as
  // read. The || calls it only after a good read, which leaves the first error in the reader to be
  // moved out.
  json::TextReader reader(text);
  T out;
  if (!read(reader, out) || !reader.finish()) return std::move(reader.error());
  return out;
}

json::ReadResult<std::vector<StemStats>> stems_of(std::string_view text) {
  return read_list<std::vector<StemStats>>(text, read_stem_bar_stats);
}
json::ReadResult<std::vector<BarSpan>> pairs_of(std::string_view text) {
  return read_list<std::vector<BarSpan>>(text, read_pair_list);
}

TEST(ArrangementLists, ReadWhatTheyAreGiven) {
  // Stem names may be empty and may repeat: both entries are kept, in order. The eight numbers are
  // one BarStats in array form, whose last element is crest_db.
  auto stems = stems_of(R"([["",[]],["",[[1,2,3,4,5,6,7,8]]]])");
  ASSERT_TRUE(stems.ok()) << outcome(stems);
  ASSERT_EQ(stems.value().size(), 2u);
  EXPECT_TRUE(stems.value()[0].second.empty());
  EXPECT_EQ(stems.value()[1].second[0].crest_db, 8.0f);

  // A span is taken as given, with no check that its end follows its start: [9,3] reads as {9, 3}.
  auto pairs = pairs_of("[[0,4294967295],[9,3]]");
  ASSERT_TRUE(pairs.ok()) << outcome(pairs);
  EXPECT_EQ(pairs.value(), (std::vector<BarSpan>{{0, 4294967295u}, {9, 3}}));

  auto empty = pairs_of(" [] ");
  ASSERT_TRUE(empty.ok()) << outcome(empty);
  EXPECT_TRUE(empty.value().empty());
}

TEST(ArrangementLists, ConsumeOneValueAndLeaveTheRest) {
  // Neither text is valid JSON as a whole. The readers must stop at the end of their own list, so
  // that a caller can go on with the comma or the closing bracket of the value around it.
  json::TextReader reader(R"([[1,2]], "next")");
  std::vector<BarSpan> pairs;
  ASSERT_TRUE(read_pair_list(reader, pairs));
  EXPECT_EQ(reader.peek(), ',');
  json::TextReader bars(R"([] ])");
  std::vector<BarStats> list;
  ASSERT_TRUE(read_bar_stats(bars, list));
  // The space after the list does not show: the next character seen is the bracket.
  EXPECT_EQ(bars.peek(), ']');
}

// Refusals of the two list readers, the whole text being the list: the cases
// under cases/stems-list and cases/bar-pairs-list.
SORVANI_TEXT_CASES(StemListRefusals, "tests/records/second_half/cases/stems-list",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, stems_of); });

SORVANI_TEXT_CASES(BarPairListRefusals, "tests/records/second_half/cases/bar-pairs-list",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, pairs_of); });

}  // namespace
}  // namespace sorvani
