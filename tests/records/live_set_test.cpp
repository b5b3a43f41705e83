// Live sets: set.json and record.json read and written again, the entry
// values of the live replies, how acts are read from text and from values,
// and what the readers refuse.

#include <gtest/gtest.h>

#include "records/live_session.h"
#include "records/live_set.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::fixture;
using testing::keys_of;
using testing::parsed;
using testing::refusal;
using Strings = std::vector<std::string>;

// One read value has to reproduce both the pretty and the compact fixture, so the two files must
// describe the same set. The checks after that look at the fields directly, since a text
// comparison alone wouldn't show how an absent analysis is held in memory.
TEST(LiveSetForm, SetFileFixtureReadsAndWritesBack) {
  const std::string pretty = fixture("set.json");
  auto read = read_json_text<SetFile>(pretty);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_pretty(read.value()), pretty);
  EXPECT_EQ(json::write_json_compact(read.value()), fixture("set.compact.json"));

  const SetFile& set = read.value();
  // The size is asserted, not just expected, because the lines below index both tracks and would
  // run past the end of a shorter list.
  ASSERT_EQ(set.tracks.size(), 2u);
  ASSERT_TRUE(set.tracks[0].analysis.has_value());
  EXPECT_FALSE(set.tracks[1].analysis.has_value());
  // The level is held as a 32-bit float, so the literal needs its f suffix. The double -12.3 is a
  // slightly different number and wouldn't compare equal.
  EXPECT_EQ(set.tracks[0].analysis->bars[0].rms_db, -12.3f);
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number, so this bar shows that the top of
  // that range survives reading.
  EXPECT_EQ(set.tracks[0].analysis->markers[1].end_bar, 4294967295u);
}

TEST(LiveSetForm, RecordFixtureReadsAndWritesBack) {
  const std::string pretty = fixture("record.json");
  auto read = read_json_text<Record>(pretty);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(write_json_pretty(read.value()), pretty);
  EXPECT_EQ(json::write_json_compact(read.value()), fixture("record.compact.json"));

  const auto& entries = read.value().entries;
  // The checks below reach index 5, so a shorter list has to stop the test here.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(std::get<ActTracks>(entries[0].act).tracks[0].bytes, 52920044u);
  // The first mix entry has no "at" and the second has 33.5. Comparing the optional with a plain
  // number on the next line is true only if it holds a value, so that check covers presence as
  // well.
  EXPECT_FALSE(std::get<ActMix>(entries[1].act).at.has_value());
  EXPECT_EQ(std::get<ActMix>(entries[2].act).at, 33.5);
  EXPECT_EQ(std::get<ActPlay>(entries[4].act).bar, 17.0);
  // These are the ends of the two integer ranges. 18446744073709551615 is 2^64 - 1, which a double
  // can't hold exactly, so a reader that passed seq through floating point would fail here.
  EXPECT_EQ(entries[5].seq, 18446744073709551615u);
  EXPECT_EQ(entries[5].at_ms, INT64_MIN);
}

// The value form sorts its keys, so "act" leads the entry and "kind" falls after "at" or "bar",
// while the file form writes "kind" first. An absent "at" leaves no key: entry 1 lists only kind
// and text, entry 2 lists all three.
TEST(LiveSetForm, EntryValuesListKeysInByteOrder) {
  auto read = read_json_text<Record>(fixture("record.json"));
  ASSERT_TRUE(read.ok());
  json::Value entries = to_json_value(read.value().entries);
  // The list refers into entries, which therefore has to be a named variable that outlives the
  // checks below.
  const auto& list = entries.as_array();
  EXPECT_EQ(keys_of(list[0]), (Strings{"act", "at_ms", "by", "seq"}));
  EXPECT_EQ(keys_of(*list[0].find("act")), (Strings{"kind", "tracks"}));
  EXPECT_EQ(keys_of(list[0].find("act")->find("tracks")->as_array()[0]),
            (Strings{"analysis", "bytes", "channels", "file_name", "frames", "hash", "id",
                     "name", "sample_rate"}));
  EXPECT_EQ(keys_of(*list[2].find("act")), (Strings{"at", "kind", "text"}));
  EXPECT_EQ(keys_of(*list[1].find("act")), (Strings{"kind", "text"}));
  // A play act has its own at_ms beside the entry's, here 1700000000900 inside the act and
  // 1700000000500 outside. Unequal numbers make a mix-up of the two visible.
  EXPECT_EQ(json::write_value_compact(list[4]),
            R"({"act":{"at_ms":1700000000900,"bar":17.0,"kind":"play"},"at_ms":1700000000500,)"
            R"("by":"master","seq":5})");
  EXPECT_EQ(json::write_value_compact(to_json_value(std::vector<Entry>{})), "[]");
  EXPECT_EQ(json::write_value_compact(at_ms_value(-5)), "-5");
}

// Wraps one act in the smallest record that reads, with a single entry. The act is pasted in as
// JSON text without quoting, so callers pass a whole object or array.
std::string entry_with(const std::string& act) {
  return R"({"set":"s","entries":[{"seq":1,"by":"m","at_ms":0,"act":)" + act + "}]}";
}

// Acts inside a record file: what they read as and how they are written.
TEST(LiveSetForm, ActsReadFromTextAndWriteKindFirst) {
  // Whatever order the members arrive in, "kind" is written first. The bar and a mix's "at" are
  // floating point, so 17 becomes 17.0, while at_ms stays an integer. A null "at" reads the same
  // as an absent one and isn't written, but a null analysis of a track is written as null. The
  // extra "by" of the file act is dropped. Arrays give the kind first and then the members in
  // written order.
  const std::vector<testing::Rewrite> rows = {
      {R"({"kind":"play","bar":17,"at_ms":900})", R"({"kind":"play","bar":17.0,"at_ms":900})"},
      {R"({"at_ms":5,"kind":"stop"})", R"({"kind":"stop","at_ms":5})"},
      {R"({"kind":"mix","text":"x"})", R"({"kind":"mix","text":"x"})"},
      {R"({"kind":"mix","text":"x","at":null})", R"({"kind":"mix","text":"x"})"},
      {R"({"kind":"mix","text":"x","at":33})", R"({"kind":"mix","text":"x","at":33.0})"},
      {R"(["mix","x"])", R"({"kind":"mix","text":"x"})"},
      {R"(["mix","x",2.5])", R"({"kind":"mix","text":"x","at":2.5})"},
      {R"({"kind":"file","name":"x","text":"y","by":"z"})",
       R"({"kind":"file","name":"x","text":"y"})"},
      {R"(["play",1,2])", R"({"kind":"play","bar":1.0,"at_ms":2})"},
      {R"({"kind":"tracks","tracks":[["i","n","f","h",1,2,3,4,null]]})",
       R"({"kind":"tracks","tracks":[{"id":"i","name":"n","file_name":"f","hash":"h",)"
       R"("bytes":1,"frames":2,"sample_rate":3,"channels":4,"analysis":null}]})"},
  };
  for (const auto& row : rows) {
    auto read = read_json_text<Record>(entry_with(row.input));
    ASSERT_TRUE(read.ok()) << row.input << ": " << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value().entries[0].act), row.written) << row.input;
  }
}

// The same act shapes, read from a value tree and not from file text. The tree may list "kind"
// last, as the value form writes it, so the reader can't depend on meeting the kind before the
// other members.
TEST(LiveSetForm, ActsFromValues) {
  auto play = read_json_value<Act>(parsed(R"({"at_ms":900,"bar":17,"kind":"play"})"));
  ASSERT_TRUE(play.ok());
  EXPECT_EQ(std::get<ActPlay>(play.value()).at_ms, 900);
  auto mix = read_json_value<Act>(parsed(R"(["mix","x"])"));
  ASSERT_TRUE(mix.ok());
  EXPECT_EQ(std::get<ActMix>(mix.value()).text, "x");

  // Array lengths leave out the kind, so ["play"] has length 0 and ["stop",5,6] has length 2. Only
  // the trailing "at" of a mix may be left off; ["file","x"] is one short. Of several missing
  // members the first in order is named, so a bare file act reports name and not text. The kind
  // must be a name, never an index. The last row is one below the smallest signed 64-bit number,
  // so it has become a floating point value and is refused by type.
  const std::vector<testing::Rewrite> rows = {
      {"null", "invalid type: null, expected internally tagged enum Act"},
      {R"("stop")", "invalid type: string \"stop\", expected internally tagged enum Act"},
      {"[]", "missing field `kind`"},
      {R"({"kind":4,"at_ms":1})", "invalid type: integer `4`, expected variant identifier"},
      {R"({"kind":"halt"})",
       "unknown variant `halt`, expected one of `tracks`, `mix`, `file`, `play`, `stop`"},
      {R"({"kind":"play","bar":1})", "missing field `at_ms`"},
      {R"(["stop",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"(["play"])", "invalid length 0, expected struct variant Act::Play with 2 elements"},
      {R"({"kind":"tracks"})", "missing field `tracks`"},
      {R"({"kind":"tracks","tracks":[{"bytes":1}]})", "missing field `id`"},
      {R"({"kind":"tracks","tracks":[5]})", "invalid type: integer `5`, expected struct SharedTrack"},
      {R"({"kind":"tracks","tracks":[{"id":"i","name":"n","file_name":"f","hash":"h","bytes":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"file","name":"x"})", "missing field `text`"},
      {R"({"kind":"file"})", "missing field `name`"},
      {R"({"kind":"file","name":"x","text":"y"} )", "accepted"},
      {R"(["file","x"])", "invalid length 1, expected struct variant Act::File with 2 elements"},
      {R"(["mix","x",1,2])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"mix","text":"x","at":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"kind":"stop","kind":"play","bar":1,"at_ms":-5})", "accepted"},
      {R"({"kind":"tracks","tracks":[]})", "accepted"},
      {R"({"kind":"stop","at_ms":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
  };
  for (const auto& row : rows) {
    // A successful read gives the text "accepted", so one table can hold both outcomes, and a
    // refused row that starts to pass shows up as a mismatch.
    EXPECT_EQ(refusal(read_json_value<Act>(parsed(row.input))), row.written) << row.input;
  }
}

// Refusals of record.json and set.json: the cases under cases/record-text
// and cases/set-text.
SORVANI_TEXT_CASES(RecordTextRefusals, "tests/records/cases/record-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<Record>(text); });
});

SORVANI_TEXT_CASES(SetTextRefusals, "tests/records/cases/set-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<SetFile>(text); });
});

// record.json and guest.json as the live files read them.
SORVANI_TEXT_CASES(RecordFileTextRefusals, "tests/records/cases/record-file-text", [](const testing::TextCase& c) {
  // RecordFile is a separate type from the Record read above, so its refusals have their own case
  // directory.
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<RecordFile>(text); });
});

SORVANI_TEXT_CASES(GuestTextRefusals, "tests/records/cases/guest-text", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return read_json_text<GuestFile>(text); });
});

// Members added after a form was fixed read from the object form and are
// written back there; without them the files read and write as before.
TEST(LiveSetForm, AddedMembersTravelInTheObjectFormOnly) {
  // Each text is its own expected output. The first holds hosting and reached_at and must keep
  // them; the second lacks both and must come back without them, not with nulls, so that older
  // files stay unchanged.
  const char* const texts[] = {
      R"({"master":"m","master_set":"s","token":"t","me":"ana","hosting":"c0de","reached_at":"127.0.0.1:9"})",
      R"({"master":"m","master_set":"s","token":"t","me":"ana"})",
  };
  for (const char* text : texts) {
    auto read = read_json_text<GuestFile>(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value()), text);
  }
  // The added file_name stands after analysis, at the end of the track. The second set leaves it
  // out and must not gain it, although the null analysis beside it is kept.
  const char* const sets[] = {
      R"({"name":"s","sample_rate":1,"tracks":[{"id":"i","name":"n","file":"f/kick-0a1b.wav","hash":"h",)"
      R"("frames":1,"sample_rate":2,"channels":3,"analysis":null,"file_name":"kick.wav"}]})",
      R"({"name":"s","sample_rate":1,"tracks":[{"id":"i","name":"n","file":"f/kick.wav","hash":"h",)"
      R"("frames":1,"sample_rate":2,"channels":3,"analysis":null}]})",
  };
  for (const char* text : sets) {
    auto read = read_json_text<SetFile>(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(json::write_json_compact(read.value()), text);
  }
}

// Here the output differs from the input on purpose: a track that omits analysis reads as having
// none, and the writer spells that out as null.
TEST(LiveSetForm, SetTrackWithoutAnalysisIsWrittenWithNull) {
  auto read = read_json_text<SetFile>(
      R"({"name":"s","sample_rate":1,"tracks":[{"id":"i","name":"n","file":"f","hash":"h",)"
      R"("frames":1,"sample_rate":2,"channels":3}]})");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(json::write_json_compact(read.value()),
            R"({"name":"s","sample_rate":1,"tracks":[{"id":"i","name":"n","file":"f","hash":"h",)"
            R"("frames":1,"sample_rate":2,"channels":3,"analysis":null}]})");
}

}  // namespace
}  // namespace sorvani
