/*
 * Reads the pointer and take-move bodies, first alone through their own body readers and then as
 * members of two small records declared here. Those records get descriptors in the json namespace,
 * which read_json_body uses to find their fields, so the descriptors must come before the refusal
 * cases that read through them. Good input is checked field by field in tables, and refused input
 * comes from case files.
 */
#include "records/pointer_moves.h"

#include <gtest/gtest.h>

#include "base/json/body.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

// Bodies that embed the records, as the request bodies of the resolve and
// take routes do.
struct ResolveBody {
  std::string phrase;
  Pointer pointer;
};
struct TakeBody {
  std::vector<TakeMove> moves;
};

}  // namespace
}  // namespace sorvani

namespace sorvani::json {
// A specialization of Record has to be declared in a namespace that encloses the template, so the
// test's own namespaces are closed above and opened again below. Both fields are marked defaulted,
// which allows a body without them.
template <>
struct Record<ResolveBody> {
  static constexpr std::string_view name = "ResolveBody";
  static constexpr auto fields = std::tuple{
      field("phrase", &ResolveBody::phrase, defaulted),
      field("pointer", &ResolveBody::pointer, defaulted),
  };
};
// Unlike the fields of ResolveBody, moves is not marked defaulted.
template <>
struct Record<TakeBody> {
  static constexpr std::string_view name = "TakeBody";
  static constexpr auto fields = std::tuple{field("moves", &TakeBody::moves)};
};
}  // namespace sorvani::json

namespace sorvani {
namespace {

using testing::outcome;

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. After a failed read it gives back an empty Pointer, so the caller's table goes on
// to its next row.
Pointer pointer_of(std::string_view text) {
  auto pointer = read_pointer_body(text);
  EXPECT_TRUE(pointer.ok()) << text << ": " << outcome(pointer);
  return pointer.ok() ? std::move(pointer).value() : Pointer{};
}

TEST(PointerForm, ReadsEveryFormAndTakesDefaults) {
  struct Case {
    std::string text;
    std::optional<double> start, end;
    std::vector<std::string> tracks, entities;
  };
  // The array form runs start, end, tracks, entities and may stop early. A null start reads like a
  // missing one, and the unknown label is ignored. The values are not judged: an end of -3, a
  // start of 9 with an end of 1, and the same entity twice are kept as given.
  const std::vector<Case> cases = {
      {"{}", {}, {}, {}, {}},
      {"[]", {}, {}, {}, {}},
      {R"({"start": 12.5, "end": 20, "label": "drums"})", 12.5, 20.0, {}, {}},
      {R"({"start": null})", {}, {}, {}, {}},
      {R"([1, 2, ["t1"]])", 1.0, 2.0, {"t1"}, {}},
      {R"([null, -3, [], ["clip:t1@4", "clip:t1@4"]])", {}, -3.0, {}, {"clip:t1@4", "clip:t1@4"}},
      {R"({"entities":["track:x"],"tracks":["t2","t1"],"end":1,"start":9})", 9.0, 1.0,
       {"t2", "t1"}, {"track:x"}},
  };
  for (const Case& c : cases) {
    Pointer pointer = pointer_of(c.text);
    EXPECT_EQ(pointer.start, c.start) << c.text;
    EXPECT_EQ(pointer.end, c.end) << c.text;
    EXPECT_EQ(pointer.tracks, c.tracks) << c.text;
    EXPECT_EQ(pointer.entities, c.entities) << c.text;
  }
}

TEST(TakeMoveForm, ReadsMovesInOrder) {
  auto empty = read_take_moves_body("[]");
  ASSERT_TRUE(empty.ok()) << outcome(empty);
  EXPECT_TRUE(empty.value().empty());

  // The same two moves in both forms. The array order is p, x, y, touch, program; the objects
  // shuffle their keys and add an unknown one, at, which is ignored.
  for (const char* text : {R"([[0, 0.5, 0.5, 1, 3], [1.25, 1, 0, 0, -1]])",
                           R"([{"program": 3, "touch": 1, "y": 0.5, "x": 0.5, "p": 0, "at": "x"},)"
                           R"( {"p": 1.25, "x": 1, "y": 0, "touch": 0, "program": -1}])"}) {
    auto moves = read_take_moves_body(text);
    ASSERT_TRUE(moves.ok()) << text << ": " << outcome(moves);
    ASSERT_EQ(moves.value().size(), 2u);
    const TakeMove& first = moves.value()[0];
    EXPECT_EQ(first.p, 0.0);
    EXPECT_EQ(first.x, 0.5);
    EXPECT_EQ(first.y, 0.5);
    EXPECT_EQ(first.touch, 1.0);
    EXPECT_EQ(first.program, 3);
    EXPECT_EQ(moves.value()[1].p, 1.25);
    EXPECT_EQ(moves.value()[1].program, -1);
  }
}

// Refusals of the pointer and take bodies, alone and inside a record: the
// cases under cases/pointer-body, cases/resolve-body, cases/take-moves-body
// and cases/take-body.
SORVANI_TEXT_CASES(PointerBodyRefusals, "tests/records/second_half/cases/pointer-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, read_pointer_body); });

// Inside a record the pointer is reached through the descriptor above and not through
// read_pointer_body, so its refusals are checked again on this path.
SORVANI_TEXT_CASES(ResolveBodyRefusals, "tests/records/second_half/cases/resolve-body",
                   [](const testing::TextCase& c) {
                     return testing::refusal_outputs(
                         c, [](std::string_view text) { return json::read_json_body<ResolveBody>(text); });
                   });

SORVANI_TEXT_CASES(TakeMovesBodyRefusals, "tests/records/second_half/cases/take-moves-body",
                   [](const testing::TextCase& c) { return testing::refusal_outputs(c, read_take_moves_body); });

SORVANI_TEXT_CASES(TakeBodyRefusals, "tests/records/second_half/cases/take-body", [](const testing::TextCase& c) {
  return testing::refusal_outputs(c, [](std::string_view text) { return json::read_json_body<TakeBody>(text); });
});

}  // namespace
}  // namespace sorvani
