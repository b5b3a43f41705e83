// Records the studio only writes: check reports, the touchpad's description
// and frames, the live-set timeline and peaks, proposals, provider lists,
// chat messages and peak pairs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/check_report.h"
#include "records/live_set_reply.h"
#include "records/replies.h"
#include "records/touchpad.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::keys_of;
using Strings = std::vector<std::string>;

constexpr double kInfinite = std::numeric_limits<double>::infinity();
const double kNotANumber = std::nan("");

TEST(CheckReportForm, CompactReplyAndValues) {
  // A default report counts as accepted, and its two lists are written even when empty, so a
  // client can rely on all three keys.
  EXPECT_EQ(write_json_reply(CheckReport{}),
            R"({"accepted":true,"diagnostics":[],"declarations":[]})");

  CheckReport report;
  report.accepted = false;
  // The message holds quotes, a backslash and a line break, each of which has to come out escaped.
  // The last two numbers are line and column.
  report.diagnostics.push_back({Severity::error, "rule:floor-declared",
                                "a \"quoted\"\\ message\nsecond line", "add it", 12, 1});
  // No enumerator is expected to have the value 7; such a severity must be written as "error", so
  // that an unknown level is never shown as something milder.
  report.diagnostics.push_back({static_cast<Severity>(7), "plan:x", "m", "r", 1, 1});
  report.diagnostics.push_back({Severity::warning, "rule:w", "m", "r", 3, 1});
  report.declarations.push_back({"seek", "kicks", {"via"}});
  // An empty defaulted list is still written, as [].
  report.declarations.push_back({"seek", "all", {}});
  EXPECT_EQ(write_json_reply(report),
            R"({"accepted":false,"diagnostics":[{"severity":"error","rule":"rule:floor-declared",)"
            R"("message":"a \"quoted\"\\ message\nsecond line","remedy":"add it","line":12,)"
            R"("column":1},{"severity":"error","rule":"plan:x","message":"m","remedy":"r",)"
            R"("line":1,"column":1},{"severity":"warning","rule":"rule:w","message":"m",)"
            R"("remedy":"r","line":3,"column":1}],"declarations":[{"kind":"seek","name":"kicks",)"
            R"("defaulted":["via"]},{"kind":"seek","name":"all","defaulted":[]}]})");

  json::Value value = to_json_value(report);
  // The value form sorts its keys, so "declarations" comes before "diagnostics", the reverse of
  // the reply text.
  EXPECT_EQ(keys_of(value), (Strings{"accepted", "declarations", "diagnostics"}));
  // Diagnostics can also be turned into a value on their own, without the report around them.
  json::Value list = to_json_value(report.diagnostics);
  EXPECT_EQ(keys_of(list.as_array()[0]),
            (Strings{"column", "line", "message", "remedy", "rule", "severity"}));
  EXPECT_EQ(json::write_value_compact(*list.as_array()[2].find("severity")), R"("warning")");
}

// A report inside a larger compact record, as the kernel's status reply
// holds it under "check".
struct StatusReply {
  std::string state;
  // Held as a record and not as ready-made text, so the writer has to reach CheckReport's own form
  // through the outer one.
  CheckReport check;
};

}  // namespace
}  // namespace sorvani

// The unnamed namespace is closed above because a template can be specialised only in a namespace
// that encloses it. StatusReply is still reachable as sorvani::StatusReply, since names in an
// unnamed namespace are visible in the one around it. The specialisation has to come before the
// first write of a StatusReply, which would otherwise instantiate the general template.
template <>
struct sorvani::json::Record<sorvani::StatusReply> {
  static constexpr std::string_view name = "StatusReply";
  // The order in this tuple is the order of the written keys, so "state" precedes "check".
  static constexpr auto fields = std::tuple{field("state", &StatusReply::state),
                                            field("check", &StatusReply::check)};
};

namespace sorvani {
namespace {

TEST(CheckReportForm, AsAMemberOfALargerRecord) {
  // The nested part must equal the text that a default report gives when written alone.
  EXPECT_EQ(json::write_json_compact(StatusReply{"idle", {}}),
            R"({"state":"idle","check":{"accepted":true,"diagnostics":[],"declarations":[]}})");
}

TEST(TouchpadForm, InfoAndFrames) {
  // With no pad, "device" and "size_mm" are left out, while contacts and aspect stay as zeros
  // beside the reason.
  TouchpadInfo none;
  none.reason = "no precision touchpad: the pad follows the pointer instead";
  EXPECT_EQ(write_json_reply(none),
            R"({"available":false,"contacts":0,"aspect":0.0,)"
            R"("reason":"no precision touchpad: the pad follows the pointer instead"})");
  EXPECT_EQ(write_json_compact(none), write_json_reply(none));

  TouchpadInfo pad{true, "Synaptics", 5, 1.6, std::array<double, 2>{104.0, 65.0}, ""};
  EXPECT_EQ(write_json_compact(pad),
            R"({"available":true,"device":"Synaptics","contacts":5,"aspect":1.6,)"
            R"("size_mm":[104.0,65.0]})");
  // Two ways of having no value: a size that is not set loses its key, but an aspect that is not a
  // number keeps its key and becomes null.
  pad.size_mm.reset();
  pad.aspect = kNotANumber;
  EXPECT_EQ(write_json_compact(pad),
            R"({"available":true,"device":"Synaptics","contacts":5,"aspect":null})");

  // A frame with no fingers down is still a full record with an empty list.
  EXPECT_EQ(write_json_compact(TouchFrame{}), R"({"contacts":[]})");
  // Each contact is id, x, y. An infinite x becomes null by itself; the contact and the rest of
  // the frame are kept.
  EXPECT_EQ(write_json_compact(TouchFrame{{{3, 0.25, 1.0}, {4, kInfinite, 0.0}}}),
            R"({"contacts":[{"id":3,"x":0.25,"y":1.0},{"id":4,"x":null,"y":0.0}]})");
}

TEST(SetTimelineForm, ValueOrdersAndNulls) {
  // No timeline at all is null, which differs from the empty timeline at the end of this test.
  EXPECT_TRUE(to_json_value(std::optional<SetTimeline>{}).is_null());

  SetTimeline timeline;
  timeline.tempo = 120.0;
  timeline.sample_rate = 48000;
  timeline.bar_frames = 96000.0;
  timeline.length = 960000.0;
  TimelineDeck deck;
  deck.id = "a";
  deck.track = 0;
  deck.track_id = "t1";
  // Members run from, to, pos, rate, looped, seamless. An infinite `to` stands for a segment
  // without an end and is shown as null, and the looped pair becomes a two-element array.
  deck.segments.push_back({0.0, kInfinite, 30.0, 1.0, std::pair{30.0, 3.75}, false});
  // A segment without a loop keeps the "looped" key with null, so every segment has the same six
  // keys.
  deck.segments.push_back({10.0, 20.0, 0.0, 1.0, std::nullopt, true});
  // Negative infinity in `end` must become null just as positive infinity does, since JSON has no
  // number for either.
  deck.controls.push_back({"gain", 0.0, 96000.0, 0.0, -kInfinite, 2, 7});
  deck.effects.push_back({96000.0, kInfinite, "echo", 9});
  timeline.decks.push_back(deck);
  // A block is shown as a bare pair, [3,0.0], not as an object with keys.
  timeline.blocks.push_back({3, 0.0});
  EXPECT_EQ(json::write_value_compact(to_json_value(std::optional<SetTimeline>{timeline})),
            R"({"bar_frames":96000.0,"blocks":[[3,0.0]],"decks":[{"controls":[{"control":"gain",)"
            R"("end":null,"from":0.0,"line":7,"order":2,"start":0.0,"to":96000.0}],"effects":[)"
            R"({"from":96000.0,"label":"echo","line":9,"to":null}],"id":"a","segments":[)"
            R"({"from":0.0,"looped":[30.0,3.75],"pos":30.0,"rate":1.0,"seamless":false,"to":null},)"
            R"({"from":10.0,"looped":null,"pos":0.0,"rate":1.0,"seamless":true,"to":20.0}],)"
            R"("track":0,"track_id":"t1"}],"length":960000.0,"sample_rate":48000,"tempo":120.0})");

  SetTimeline empty;
  // A default deck shows that its three lists and its track number are present even when nothing
  // has been filled in.
  empty.decks.push_back({});
  EXPECT_EQ(json::write_value_compact(to_json_value(std::optional<SetTimeline>{empty})),
            R"({"bar_frames":0.0,"blocks":[],"decks":[{"controls":[],"effects":[],"id":"",)"
            R"("segments":[],"track":0,"track_id":""}],"length":0.0,"sample_rate":0,"tempo":0.0})");
}

TEST(SetPeaksForm, FloatsAreWidenedAndNonFiniteBecomesNull) {
  // Widening a float to double keeps its exact value, so 0.1f shows the digits
  // 0.10000000149011612, whereas 0.5 and 1.0 are exact in both types. NaN becomes null and keeps
  // its place, so later peaks do not shift.
  EXPECT_EQ(json::write_value_compact(to_json_value(std::vector<float>{0.5f, NAN, 1.0f, 0.1f})),
            "[0.5,null,1.0,0.10000000149011612]");
}

TEST(ProposalForm, FilesComeBeforeText) {
  EXPECT_EQ(json::write_value_compact(to_json_value(Proposal{"x", {}})),
            R"({"files":[],"text":"x"})");
  // Each file is a pair of strings in an array, here ["a.mix","b"], not an object.
  EXPECT_EQ(json::write_value_compact(to_json_value(Proposal{"x", {{"a.mix", "b"}}})),
            R"({"files":[["a.mix","b"]],"text":"x"})");
}

TEST(ReplyValues, ProvidersMessagesAndPeaks) {
  // The first provider has no key source and the second has one, so both states of the optional
  // are written.
  std::vector<ProviderStatus> providers = {{"openai", "OpenAI", false, std::nullopt},
                                           {"deepseek", "DeepSeek", true, "environment"}};
  EXPECT_EQ(write_json_reply(providers),
            R"([{"id":"openai","label":"OpenAI","available":false,"key_source":null},)"
            R"({"id":"deepseek","label":"DeepSeek","available":true,"key_source":"environment"}])");
  json::Value value = to_json_value(providers);
  EXPECT_EQ(keys_of(value.as_array()[0]), (Strings{"available", "id", "key_source", "label"}));
  // A missing key source is null in the reply and in the value alike; the key is not dropped as
  // the touchpad's size is.
  EXPECT_TRUE(value.as_array()[0].find("key_source")->is_null());

  EXPECT_EQ(json::write_value_compact(to_json_value(std::vector<ChatMessage>{})), "[]");
  // Messages are built with the role first, but the sorted value puts "content" ahead of "role".
  EXPECT_EQ(json::write_value_compact(
                to_json_value(std::vector<ChatMessage>{{"user", "hi"}, {"assistant", "yo"}})),
            R"([{"content":"hi","role":"user"},{"content":"yo","role":"assistant"}])");

  // NaN is replaced by null inside its pair, so the pair keeps two elements, and the span of 1024
  // is passed on as "per".
  EXPECT_EQ(json::write_value_compact(peaks_reply({{NAN, 0.5f}, {-0.25f, 1.0f}}, 1024)),
            R"({"peaks":[[null,0.5],[-0.25,1.0]],"per":1024})");
  EXPECT_EQ(json::write_value_compact(to_json_value(PeakPairs{})), "[]");
}

TEST(ReplyValues, ExamplePeaksSpan) {
  // Each row is a frame count and its expected span. The numbers fit frames divided by 8000 with a
  // lower limit of 128: 1032000 / 8000 = 129 and 8000000 / 8000 = 1000, while 1023999 falls just
  // short of 128 and gets the limit. Zero frames also give 128, so the span is not zero even for
  // an empty file.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows = {
      {0, 128}, {800000, 128}, {1023999, 128}, {1032000, 129}, {8000000, 1000}};
  for (auto [frames, per] : rows) EXPECT_EQ(example_peaks_per(frames), per) << frames;
}

}  // namespace
}  // namespace sorvani
