// The bodies of the live-set, live-session and MIDI transport routes:
// objects or arrays in field order, null as absent where a field may be
// absent, defaults for what is left out, and the reader's refusals (the
// cases under cases/live-bodies, each naming its record).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "records/live_bodies.h"
#include "support/record_reads.h"

namespace sorvani {
namespace {

using testing::read_value;

TEST(LiveBodiesReading, DefaultsNullsAndArrayForms) {
  EXPECT_EQ(read_value(read_source_body(R"(["set \"x\""])")).source, "set \"x\"");
  EXPECT_EQ(read_value(read_source_body(R"({"source":"","other":[1,{"a":null}]})")).source, "");

  const SetRenderBody whole = read_value(read_set_render_body("[null, null]"));
  EXPECT_FALSE(whole.from_bar || whole.to_bar);
  const SetRenderBody span = read_value(read_set_render_body(R"({"to_bar":65.5,"from_bar":1})"));
  EXPECT_EQ(span.from_bar, 1.0);
  EXPECT_EQ(span.to_bar, 65.5);

  EXPECT_FALSE(read_value(read_set_prompt_body(R"(["a drop"])")).at);
  EXPECT_EQ(read_value(read_set_prompt_body(R"({"request":"x","at":"bar 17"})")).at, "bar 17");
  EXPECT_FALSE(read_value(read_set_prompt_body(R"({"request":"x","at":null})")).at);

  const JoinRequest join = read_value(read_join_request_body(R"({"invite":" lunvik://a/b/c ","name":"   "})"));
  EXPECT_EQ(join.invite, " lunvik://a/b/c ");  // the route trims it
  EXPECT_EQ(join.name, "   ");                 // the route treats it as blank
  const JoinBody body = read_value(read_join_body(R"({"invite":"code","set":"friday"})"));
  EXPECT_EQ(body.set, "friday");
  EXPECT_EQ(body.invite, "code");

  EXPECT_FALSE(read_value(read_play_body("[]")).bar);
  EXPECT_EQ(read_value(read_play_body(R"({"bar":2.5})")).bar, 2.5);

  const Proposal bare = read_value(read_proposal_body(R"({"text":"a: stop"})"));
  EXPECT_TRUE(bare.files.empty());
  const Proposal with_files = read_value(read_proposal_body(R"(["x", [["wash.klx", "floor 0.1"]]])"));
  ASSERT_EQ(with_files.files.size(), 1u);
  EXPECT_EQ(with_files.files[0].first, "wash.klx");

  const TransportBody stopped = read_value(read_transport_body(R"({"playing":false,"volume":3})"));
  EXPECT_FALSE(stopped.playing || stopped.bar || stopped.at_ms);
  const TransportBody playing =
      read_value(read_transport_body("[true, 1, -9223372036854775808]"));
  EXPECT_TRUE(playing.playing);
  EXPECT_EQ(playing.at_ms, INT64_MIN);
}

TEST(LiveBodiesReading, ProposalIssueJsonKeysAndAbsentNextBar) {
  ProposalIssue late{"rule:live-late", "this acts at bar 7.50, but the set is already at bar 6.00",
                     "next possible: bar 8", 1, 8};
  EXPECT_EQ(json::write_value_compact(to_json_value(late)),
            R"({"line":1,"message":"this acts at bar 7.50, but the set is already at bar 6.00",)"
            R"("next_bar":8,"remedy":"next possible: bar 8","rule":"rule:live-late"})");
  late.next_bar.reset();
  EXPECT_EQ(json::write_value_compact(to_json_value(late).as_object().at("next_bar")), "null");
}

// Each reader by the record's name, as the cases give it.
std::string live_body_refusal(const std::string& record, const std::string& input) {
  const std::map<std::string, std::function<std::string(std::string_view)>> readers = {
      {"SourceBody", [](std::string_view b) { return testing::refusal(read_source_body(b)); }},
      {"SetRenderBody", [](std::string_view b) { return testing::refusal(read_set_render_body(b)); }},
      {"SetPrompt", [](std::string_view b) { return testing::refusal(read_set_prompt_body(b)); }},
      {"JoinRequest", [](std::string_view b) { return testing::refusal(read_join_request_body(b)); }},
      {"JoinBody", [](std::string_view b) { return testing::refusal(read_join_body(b)); }},
      {"PlayBody", [](std::string_view b) { return testing::refusal(read_play_body(b)); }},
      {"Proposal", [](std::string_view b) { return testing::refusal(read_proposal_body(b)); }},
      {"TransportBody", [](std::string_view b) { return testing::refusal(read_transport_body(b)); }},
  };
  const auto reader = readers.find(record);
  return reader == readers.end() ? "no record " + record : reader->second(input);
}

SORVANI_TEXT_CASES(LiveBodyRefusals, "tests/records/reading/cases/live-bodies",
                   [](const testing::TextCase& c) {
                     const std::string record = c.lines("record").at(0);
                     return testing::Outputs{
                         {"error", live_body_refusal(record, c.text("input")) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani
