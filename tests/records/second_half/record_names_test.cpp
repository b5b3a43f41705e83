// The names under which the readers report these records: "struct X" when
// a value of the wrong kind stands where the record should be, and
// "struct X with N elements" when its array form ends too early.
#include <gtest/gtest.h>

#include <functional>

#include "records/arrangement.h"
#include "records/pad_history.h"
#include "records/pointer_moves.h"
#include "records/render_report.h"
#include "support/record_reads.h"
#include "records/tag_graph.h"

namespace sorvani {
namespace {

using testing::outcome;

using Reader = std::function<std::string(std::string_view)>;

// Hides the record type behind a function from text to outcome, so that readers of many types fit
// in one table. The rows that do not use it call a record's own read function.
template <class T>
Reader through_descriptor() {
  return [](std::string_view text) { return outcome(json::read_json_text<T>(text)); };
}

// One row of the name table. The name is what a value of the wrong kind is reported against, and
// the array text is what a too short array is reported against.
struct Named {
  std::string name;
  std::string array;  // empty: no array form is too short for it
  Reader read;
};

TEST(RecordNames, EachReaderReportsItsRecordsName) {
  // The number of elements counts the defaulted fields too: Repeat is reported with 7 although six
  // are enough to read one, and Before with 5 although four are. The name reported can differ from
  // the C++ type, as TagValue appears as "struct Value". Pointer has no array text because its
  // fields all have defaults, so an empty array reads as a pointer.
  const std::vector<Named> table = {
      {"struct Graph", "struct Graph with 6 elements",
       [](std::string_view t) { return outcome(read_json_text<Graph>(t)); }},
      {"struct Entity", "struct Entity with 10 elements", through_descriptor<Entity>()},
      {"struct Value", "struct Value with 5 elements", through_descriptor<TagValue>()},
      {"struct Concept", "struct Concept with 4 elements", through_descriptor<Concept>()},
      {"struct Stats", "struct Stats with 12 elements", through_descriptor<Stats>()},
      {"struct Deposit", "struct Deposit with 5 elements",
       [](std::string_view t) { return outcome(read_json_text<Deposit>(t)); }},
      {"struct Arrangement", "struct Arrangement with 15 elements",
       [](std::string_view t) { return outcome(read_json_bytes<Arrangement>(t)); }},
      {"struct Repeat", "struct Repeat with 7 elements", through_descriptor<Repeat>()},
      {"struct BarStats", "struct BarStats with 8 elements", through_descriptor<BarStats>()},
      {"struct RenderReport", "struct RenderReport with 9 elements",
       [](std::string_view t) { return outcome(read_json_bytes<RenderReport>(t)); }},
      {"struct Bounce", "struct Bounce with 5 elements", through_descriptor<Bounce>()},
      {"struct Measurement", "struct Measurement with 4 elements",
       through_descriptor<Measurement>()},
      {"struct Margin", "struct Margin with 12 elements", through_descriptor<Margin>()},
      {"struct ReferenceCache", "struct ReferenceCache with 3 elements",
       [](std::string_view t) { return outcome(read_json_text<ReferenceCache>(t)); }},
      {"struct HistoryEntry", "struct HistoryEntry with 6 elements",
       [](std::string_view t) { return outcome(read_json_text<HistoryEntry>(t)); }},
      {"struct Before", "struct Before with 5 elements", through_descriptor<Before>()},
      {"struct TakeMove", "struct TakeMove with 5 elements", through_descriptor<TakeMove>()},
      {"struct Pointer", "", [](std::string_view t) { return outcome(read_pointer_body(t)); }},
  };
  for (const Named& row : table) {
    // The column is that of the last byte read: "true" ends at column 4, and the bracket that
    // closes "[]" is at column 2.
    EXPECT_EQ(row.read("true"),
              "invalid type: boolean `true`, expected " + row.name + " at line 1 column 4");
    EXPECT_EQ(row.read("[]"), row.array.empty()
                                  ? std::string("ok")
                                  : "invalid length 0, expected " + row.array +
                                        " at line 1 column 2")
        << row.name;
  }
}

// A nested record reports its own name wherever it stands.
TEST(RecordNames, NestedRecordsKeepTheirOwnNames) {
  // Each case brings the reader of the outer record, since the nested one is reached only through
  // it.
  struct Case {
    std::string text;
    std::string refusal;
    Reader read;
  };
  // Named here because two cases use the report reader and two use this one; the others give
  // theirs in place.
  const Reader graph = [](std::string_view t) { return outcome(read_json_text<Graph>(t)); };
  const Reader report = [](std::string_view t) {
    return outcome(read_json_bytes<RenderReport>(t));
  };
  // The outer records are mostly incomplete, yet the nested refusal is the one reported, because
  // it is met before the end of the object, where missing keys would show. The column counts from
  // the start of the whole text: in the second case the inner array opens at 26 and closes at 27,
  // and 27 is reported. In the last case the four letters of true end at column 24.
  const std::vector<Case> cases = {
      {R"({"entities":[],"values":[],"concepts":[],"cells":[],"stats":5})",
       "invalid type: integer `5`, expected struct Stats at line 1 column 61", graph},
      {R"({"entities":[],"values":[[]]})",
       "invalid length 0, expected struct Value with 5 elements at line 1 column 27", graph},
      {R"({"bar_frames":1,"song_bars":1,"stem_bars":1,"sections":[[]]})",
       "invalid length 0, expected struct Section with 6 elements at line 1 column 58",
       [](std::string_view t) { return outcome(read_json_bytes<Arrangement>(t)); }},
      {R"({"bounces":[{"measurements":[5]}]})",
       "invalid type: integer `5`, expected struct Measurement at line 1 column 30", report},
      {R"({"before":{"clips":[true]}})",
       "invalid type: boolean `true`, expected struct Clip at line 1 column 24",
       [](std::string_view t) { return outcome(read_json_text<HistoryEntry>(t)); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.refusal) << c.text;
}

}  // namespace
}  // namespace sorvani
