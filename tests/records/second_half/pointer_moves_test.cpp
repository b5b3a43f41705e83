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
template <>
struct Record<ResolveBody> {
  static constexpr std::string_view name = "ResolveBody";
  static constexpr auto fields = std::tuple{
      field("phrase", &ResolveBody::phrase, defaulted),
      field("pointer", &ResolveBody::pointer, defaulted),
  };
};
template <>
struct Record<TakeBody> {
  static constexpr std::string_view name = "TakeBody";
  static constexpr auto fields = std::tuple{field("moves", &TakeBody::moves)};
};
}  // namespace sorvani::json

namespace sorvani {
namespace {

using testing::expect_refused;
using testing::outcome;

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

TEST(PointerForm, Refusals) {
  expect_refused(
      {
          {"null", "invalid type: null, expected struct Pointer", "null"},
          {R"("all")", "invalid type: string \"all\", expected struct Pointer", R"("all")"},
          {R"({"tracks": null})", "tracks: invalid type: null, expected a sequence", "null"},
          {R"({"tracks": [4]})", "tracks[0]: invalid type: integer `4`, expected a string", "4"},
          {R"({"start": "1"})", "start: invalid type: string \"1\", expected f64", R"("1")"},
          {R"({"end": true})", "end: invalid type: boolean `true`, expected f64", "true"},
          {R"({"start": 1, "start": 2})", "duplicate field `start`", R"(1, "start")"},
          {R"([1, 2, ["t1"], [], 5])", "trailing characters", "5"},
      },
      read_pointer_body);
  expect_refused(
      {
          {R"({"pointer": null})", "pointer: invalid type: null, expected struct Pointer", "null"},
          {R"({"phrase": "the hook", "pointer": {"tracks": ["t1", 4]}})",
           "pointer.tracks[1]: invalid type: integer `4`, expected a string", "4"},
      },
      [](std::string_view text) { return json::read_json_body<ResolveBody>(text); });
}

TEST(TakeMoveForm, ReadsMovesInOrder) {
  auto empty = read_take_moves_body("[]");
  ASSERT_TRUE(empty.ok()) << outcome(empty);
  EXPECT_TRUE(empty.value().empty());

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

TEST(TakeMoveForm, Refusals) {
  const std::string move = R"({"p":0,"x":0,"y":0,"touch":1,"program":0})";
  expect_refused(
      {
          {"null", "invalid type: null, expected a sequence", "null"},
          {"{}", "invalid type: map, expected a sequence at line 1 column 0", ""},
          {"[5]", "[0]: invalid type: integer `5`, expected struct TakeMove", "5"},
          {R"([{"p":0,"x":0,"y":0}])", "[0]: missing field `touch`", "}"},
          {R"([[0,0.5,0.5,1]])", "[0]: invalid length 4, expected struct TakeMove with 5 elements",
           "1]"},
          {R"([[0,0.5,0.5,1,3,4]])", "[0]: trailing characters", "4"},
          {R"([{"p":0,"x":0,"y":0,"touch":true,"program":0}])",
           "[0].touch: invalid type: boolean `true`, expected f64", "true"},
          {R"([{"p":null}])", "[0].p: invalid type: null, expected f64", "null"},
          {R"([{"program":2147483648}])",
           "[0].program: invalid value: integer `2147483648`, expected i32", "2147483648"},
          {R"([{"program":-2147483649}])",
           "[0].program: invalid value: integer `-2147483649`, expected i32", "-2147483649"},
          {R"([{"program":3.0}])", "[0].program: invalid type: floating point `3.0`, expected i32",
           "3.0"},
          {R"([{"program":"a"}])", "[0].program: invalid type: string \"a\", expected i32",
           R"("a")"},
          {R"([{"x":1,"x":1}])", "[0]: duplicate field `x`", R"(1,"x")"},
      },
      read_take_moves_body);
  expect_refused(
      {
          {R"({"moves":[)" + move + "," + move + "," + move +
               R"(,{"p":0,"x":0,"y":0,"touch":true}]})",
           "moves[3].touch: invalid type: boolean `true`, expected f64", "true"},
          {R"({"moves":[)" + move + R"(,{"p":0,"x":0,"y":0}]})", "moves[1]: missing field `touch`",
           "0}"},
          {R"({"moves":null})", "moves: invalid type: null, expected a sequence", "null"},
      },
      [](std::string_view text) { return json::read_json_body<TakeBody>(text); });
}

}  // namespace
}  // namespace sorvani
