// Patch operations: how a request's operations read, and what each one
// does to a session or why it fails.

#include "daw/project/patch.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/value.h"
#include "project_test_support.h"
#include "records/project_bodies.h"

namespace sorvani::project {
namespace {

using testing::make_session;

// Sends patch operations, written as JSON text, through two steps: reading a body into typed
// operations, then applying them in order to a session. This helper and read_refusal cover the
// reading, and apply_body joins both steps. Reading checks an operation's shape and names its
// place, as in "ops[0]"; targets, field names, value types and the content of an effect are judged
// only when it is applied. A body that unexpectedly fails to read is a test failure here and gives
// an empty request, so the test goes on.
PatchRequest read_ok(std::string_view body) {
  auto request = read_patch_request_body(body);
  EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error().text());
  return request.ok() ? std::move(request).value() : PatchRequest{};
}

// Returns the bare message, without whatever else text() would show. An accepted body is a test
// failure and gives "".
std::string read_refusal(std::string_view body) {
  auto request = read_patch_request_body(body);
  EXPECT_FALSE(request.ok()) << body;
  return request.ok() ? "" : request.error().message;
}

// Applies the body's operations to `session`; "" when all applied.
std::string apply_body(Session& session, std::string_view body) {
  // The session is changed in place. A body that doesn't read has already failed the test inside
  // read_ok and leaves no operations to apply, so "" alone doesn't prove that the body was read.
  Status applied = apply_patch(session, read_ok(body).ops);
  return applied.ok() ? "" : applied.error().message;
}

// The list goes in as raw JSON, commas included, so a case can hold a malformed operation. An
// empty list gives {"ops":[]}.
std::string ops(std::string_view list) { return R"({"ops":[)" + std::string(list) + "]}"; }

TEST(PatchOpReading, AcceptedForms) {
  // The "op" key may stand anywhere in the object, and unknown keys are ignored. An operation may
  // also be an array: its kind first, then its fields in order.
  auto request = read_ok(ops(
      R"({"target":"master","field":"pan","value":0,"op":"set"},)"
      R"({"op":"insert","target":"master","effect":5,"note":"extra keys pass"},)"
      R"({"op":"insert","target":"master","effect":{"type":"eq"},"index":null},)"
      R"({"op":"insert","target":"master","effect":null,"index":2},)"
      R"(["update_insert","bus:x",1,{"type":"clip"}],)"
      R"({"op":"remove_insert","target":"track:a","index":0})"));
  ASSERT_EQ(request.ops.size(), 6u);
  const auto& set = std::get<PatchSet>(request.ops[0]);
  EXPECT_EQ(set.field, "pan");
  // The value stays JSON at this point; whether it suits the field is decided when the operation
  // is applied.
  EXPECT_TRUE(set.value.is_number());
  // A missing index and a null one read the same: no index, which puts the insert at the end of
  // the chain.
  EXPECT_FALSE(std::get<PatchInsert>(request.ops[1]).index.has_value());
  EXPECT_FALSE(std::get<PatchInsert>(request.ops[2]).index.has_value());
  // Even a null effect passes the reading. Applying it is what fails, as the Failures cases show.
  EXPECT_TRUE(std::get<PatchInsert>(request.ops[3]).effect.is_null());
  EXPECT_EQ(std::get<PatchInsert>(request.ops[3]).index, 2u);
  EXPECT_EQ(std::get<PatchUpdateInsert>(request.ops[4]).index, 1u);
  EXPECT_EQ(std::get<PatchRemoveInsert>(request.ops[5]).target, "track:a");
  EXPECT_TRUE(read_ok(ops("")).ops.empty());
}

TEST(PatchOpReading, Refusals) {
  struct Case {
    std::string body;
    const char* message;
  };
  // Kinds are case-sensitive. A repeated "op" is reported ahead of the fields that are missing as
  // well. In the array form the length leaves out the kind: ["set","master","pan"] has three items
  // but counts as 2, where 3 are needed for target, field and value.
  const Case cases[] = {
      {"{}", "missing field `ops`"},
      {ops(R"({"op":"remove_insert","target":"master"})"), "ops[0]: missing field `index`"},
      {ops(R"({"op":"Set","target":"master","field":"pan","value":0})"),
       "ops[0].op: unknown variant `Set`, expected one of `set`, `insert`, `update_insert`, "
       "`remove_insert`"},
      {ops(R"({"target":"master"})"), "ops[0]: missing field `op`"},
      {ops(R"({"op":"set","op":"set"})"), "ops[0]: duplicate field `op`"},
      {ops(R"(7)"), "ops[0]: invalid type: integer `7`, expected internally tagged enum PatchOp"},
      {ops(R"({"op":"update_insert","target":"master","index":-1,"effect":{}})"),
       "ops[0]: invalid value: integer `-1`, expected usize"},
      {ops(R"({"op":"update_insert","target":"master","index":1.5,"effect":{}})"),
       "ops[0]: invalid type: floating point `1.5`, expected usize"},
      {ops(R"({"op":"set","target":"master","target":"bus:a","field":"pan","value":1})"),
       "ops[0]: duplicate field `target`"},
      {ops(R"(["set","master","pan"])"),
       "ops[0]: invalid length 2, expected struct variant PatchOp::Set with 3 elements"},
      {ops(R"(["remove_insert","master"])"),
       "ops[0]: invalid length 1, expected struct variant PatchOp::RemoveInsert with 2 elements"},
  };
  for (const auto& c : cases) {
    const std::string message = read_refusal(c.body);
    // Only the start of the message is compared, so the reader may add more after it; a message
    // shorter than the expected one still fails.
    EXPECT_EQ(message.substr(0, std::string_view(c.message).size()), c.message) << c.body;
  }
}

TEST(PatchApply, SetClampsAndStores) {
  struct Case {
    const char* target;
    const char* field;
    const char* value;
    std::function<bool(const Session&)> holds;
  };
  // Numbers out of range are pulled to the nearest limit, not refused: gain_db stays within -96 to
  // 24, so 30 becomes 24, and pan within -1 to 1, so -1.5 becomes -1. The checks rely on
  // make_session having kick, then bass, as its first tracks and music as its first bus.
  const Case cases[] = {
      {"master", "gain_db", "30", [](const Session& s) { return s.master.gain_db == 24.0; }},
      {"master", "gain_db", "-200", [](const Session& s) { return s.master.gain_db == -96.0; }},
      {"master", "gain_db", "3", [](const Session& s) { return s.master.gain_db == 3.0; }},
      {"bus:music", "pan", "2", [](const Session& s) { return s.buses[0].strip.pan == 1.0; }},
      {"bus:music", "pan", "-1.5", [](const Session& s) { return s.buses[0].strip.pan == -1.0; }},
      {"track:bass", "mute", "true", [](const Session& s) { return s.tracks[1].strip.mute; }},
      {"track:kick", "solo", "true", [](const Session& s) { return s.tracks[0].strip.solo; }},
  };
  for (const auto& c : cases) {
    Session session = make_session();
    // The value is put in without quotes, so each case gives it as a JSON number or boolean.
    const std::string body = ops(std::string(R"({"op":"set","target":")") + c.target +
                                 R"(","field":")" + c.field + R"(","value":)" + c.value + "}");
    EXPECT_EQ(apply_body(session, body), "") << body;
    EXPECT_TRUE(c.holds(session)) << body;
  }
}

TEST(PatchApply, SetChangesTheFirstOfTwoEqualIds) {
  Session session = make_session();
  // Both tracks now answer to "kick"; the lookup must stop at the earlier one and leave the other
  // alone.
  session.tracks[1].id = "kick";
  EXPECT_EQ(apply_body(session, ops(R"({"op":"set","target":"track:kick","field":"mute","value":true})")), "");
  EXPECT_TRUE(session.tracks[0].strip.mute);
  EXPECT_FALSE(session.tracks[1].strip.mute);
}

TEST(PatchApply, Failures) {
  struct Case {
    std::string op;
    const char* message;
  };
  // Where two things are wrong, the message shows which is checked first. "track:ghost" with the
  // field "volume" reports the track, so the target is found before the field is looked at. The
  // effect is read before both the target and the index: "nowhere" with no type reports the type,
  // and a bad bypass is reported although master has no insert 0. Effect parameters out of range
  // are refused, not clamped as gain_db and pan are.
  const Case cases[] = {
      {R"({"op":"set","target":"Master","field":"pan","value":0})",
       "target Master: write master, track:<id> or bus:<id>"},
      {R"({"op":"set","target":" master","field":"pan","value":0})",
       "target  master: write master, track:<id> or bus:<id>"},
      {R"({"op":"set","target":"track:ghost","field":"volume","value":0})", "no track ghost"},
      {R"({"op":"set","target":"bus:","field":"pan","value":0})", "no bus "},
      {R"({"op":"set","target":"master","field":"volume","value":0})",
       "field volume: one of gain_db, pan, mute, solo"},
      {R"({"op":"set","target":"master","field":"gain_db","value":"3"})", "gain_db needs a number"},
      {R"({"op":"set","target":"master","field":"pan","value":null})", "pan needs a number"},
      {R"({"op":"set","target":"master","field":"mute","value":1})", "mute needs true or false"},
      {R"({"op":"set","target":"master","field":"solo","value":"true"})", "solo needs true or false"},
      {R"({"op":"remove_insert","target":"master","index":0})", "master has no insert 0"},
      {R"({"op":"update_insert","target":"track:kick","index":0,"effect":{"type":"eq"}})",
       "track:kick has no insert 0"},
      {R"({"op":"insert","target":"master","effect":null})",
       "effect: invalid type: null, expected struct Insert"},
      {R"({"op":"insert","target":"nowhere","effect":{"bypass":true}})",
       "effect: missing field `type`"},
      {R"({"op":"insert","target":"master","effect":{"type":"fuzz"}})",
       "effect: unknown variant `fuzz`, expected one of `eq`, `compressor`, `saturate`, `delay`, "
       "`reverb`, `width`, `limiter`, `clip`"},
      {R"({"op":"update_insert","target":"master","index":0,"effect":{"type":"eq","bypass":1}})",
       "effect: invalid type: integer `1`, expected a boolean"},
      {R"({"op":"insert","target":"master","effect":{"type":"reverb","mix":10}})",
       "effect: reverb mix 10 is outside its range (from 0 to 1)"},
      {R"({"op":"insert","target":"master","effect":{"type":"eq","low_db":240}})",
       "effect: eq low_db 240 is outside its range (from -24 to 24 dB)"},
      {R"({"op":"insert","target":"master","effect":{"type":"compressor","ratio":-4}})",
       "effect: compressor ratio -4 is outside its range (from 1 to 100)"},
      {R"({"op":"insert","target":"master","effect":{"type":"width","width":1e9}})",
       "effect: width width 1e+09 is outside its range (from 0 to 2)"},
      {R"({"op":"insert","target":"master","effect":{"type":"limiter","release_ms":-1}})",
       "effect: limiter release_ms -1 is outside its range (from 0 to 5000 ms)"},
  };
  for (const auto& c : cases) {
    Session session = make_session();
    // The whole message must match here, unlike the reading refusals, where the start is enough.
    EXPECT_EQ(apply_body(session, ops(c.op)), c.message) << c.op;
  }
}

// Gives each insert's effect as its position in the variant, which follows the order of names in
// the "unknown variant" message: eq 0, compressor 1, delay 3, reverb 4, clip 7. Reordering the
// variant's types changes the numbers expected below.
std::vector<std::size_t> chain_kinds(const Strip& strip) {
  std::vector<std::size_t> kinds;
  for (const auto& insert : strip.inserts) kinds.push_back(insert.effect.index());
  return kinds;
}

TEST(PatchApply, InsertChainEdits) {
  Session session = make_session();
  // eq (0), then compressor at the end, reverb (4) first, clip (7) far past the end.
  EXPECT_EQ(apply_body(session, ops(R"({"op":"insert","target":"master","effect":{"type":"eq","low_db":2}}, )"
                                    R"({"op":"insert","target":"master","effect":{"type":"compressor"}},)"
                                    R"({"op":"insert","target":"master","effect":{"type":"reverb"},"index":0},)"
                                    R"({"op":"insert","target":"master","effect":{"type":"clip"},"index":99})")),
            "");
  // The chain grows as {0}, {0, 1}, {4, 0, 1}, {4, 0, 1, 7}: index 0 pushes the others back, and
  // 99 is taken as the end instead of failing.
  EXPECT_EQ(chain_kinds(session.master), (std::vector<std::size_t>{4, 0, 1, 7}));
  // The eq moved from slot 0 to slot 1 when the reverb went in before it, and kept its low_db.
  EXPECT_EQ(std::get<EqParams>(session.master.inserts[1].effect).low_db, 2.0);

  EXPECT_EQ(apply_body(session, ops(R"({"op":"remove_insert","target":"master","index":1})")), "");
  // Removal closes the gap, so the compressor is now in slot 1, the slot replaced next.
  EXPECT_EQ(chain_kinds(session.master), (std::vector<std::size_t>{4, 1, 7}));

  // Replacing is whole: a new value without "bypass" leaves the slot active.
  session.master.inserts[1].bypass = true;
  EXPECT_EQ(apply_body(session, ops(R"({"op":"update_insert","target":"master","index":1,"effect":{"type":"delay"}})")),
            "");
  EXPECT_EQ(chain_kinds(session.master), (std::vector<std::size_t>{4, 3, 7}));
  EXPECT_FALSE(session.master.inserts[1].bypass);
  // The operation gave only the type, so ping_pong comes from the delay's defaults.
  EXPECT_TRUE(std::get<DelayParams>(session.master.inserts[1].effect).ping_pong);
}

TEST(PatchApply, StopsAtTheFirstFailure) {
  Session session = make_session();
  const std::string message = apply_body(
      session, ops(R"({"op":"set","target":"master","field":"gain_db","value":-3},)"
                   R"({"op":"set","target":"track:none","field":"mute","value":true},)"
                   R"({"op":"set","target":"Master","field":"pan","value":1})"));
  // The third operation would fail too, with a message about the target "Master". Getting the
  // second one's message shows that nothing after the first failure is tried.
  EXPECT_EQ(message, "no track none");
}

}  // namespace
}  // namespace sorvani::project
