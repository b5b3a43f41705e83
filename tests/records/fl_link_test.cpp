// FL Studio's commands: the transport action's texts and the two shapes
// its reader takes, and the command lines and reader texts from the case
// files (each case read from text, as the act route reads its body, and
// from a value tree).

#include <gtest/gtest.h>

#include "records/fl_link.h"
#include "support/record_reads.h"
#include "support/text_cases.h"

namespace sorvani {
namespace {

using testing::parsed;
using testing::refusal;

TEST(TransportActionForm, EachActionWritesAndReadsBack) {
  for (auto action : {TransportAction::start, TransportAction::stop, TransportAction::record}) {
    json::Value written = json::to_json_value(action);
    auto read = read_json_value<TransportAction>(written);
    ASSERT_TRUE(read.ok()) << json::write_value_compact(written);
    EXPECT_EQ(read.value(), action);
  }
  EXPECT_EQ(json::write_json_compact(TransportAction::record), R"("record")");
}

TEST(TransportActionForm, ReaderShapesAndRefusals) {
  const std::vector<testing::Rewrite> rows = {
      {R"("start")", "accepted"},
      {R"({"record":null})", "accepted"},
      {R"({"stop":{}})", "accepted"},
      {R"("Start")", "unknown variant `Start`, expected one of `start`, `stop`, `record`"},
      {R"({"pause":null})", "unknown variant `pause`, expected one of `start`, `stop`, `record`"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"start":null,"stop":null})", "invalid value: map, expected map with a single key"},
      {R"({"start":1})", "invalid type: integer `1`, expected unit"},
      {R"({"start":{"a":1}})", "invalid type: map, expected unit"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(read_json_value<TransportAction>(parsed(row.input))), row.written)
        << row.input;
  }
  auto record = read_json_value<TransportAction>(parsed(R"({"record":null})"));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record.value(), TransportAction::record);
}

// The transport command holds the action as a field and reads it the same
// way, from text with a position.
TEST(TransportActionForm, ReadAsAFieldFromText) {
  auto read = json::read_json_text<TransportCommand>(R"({"action":{"stop":{}}})");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value().action, TransportAction::stop);
  EXPECT_EQ(refusal(json::read_json_text<TransportCommand>(R"({"action":"go"})")),
            "unknown variant `go`, expected one of `start`, `stop`, `record` at line 1 column 14");
}


// The line a command is written as, or the reader's refusal. Every line
// must end in its one line feed and hold no other.
std::string fl_command_outcome(const json::ReadResult<Command>& read) {
  if (!read.ok()) return "error: " + read.error().text() + "\n";
  const std::string line = encode_command_line(read.value());
  EXPECT_TRUE(line.ends_with('\n')) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  return line;
}

testing::Outputs fl_command_case(const testing::TextCase& c) {
  std::string input = c.text("input");
  if (input.ends_with('\n')) input.pop_back();
  std::string from_value;
  auto value = json::parse_value(input);
  if (!value.ok()) {
    from_value = "not a value: " + value.error().text() + "\n";
  } else {
    from_value = fl_command_outcome(fl_command_from_json(value.value()));
  }
  return {{"from text", fl_command_outcome(json::read_json_text<Command>(input))},
          {"from value", from_value}};
}

SORVANI_TEXT_CASES(FlCommandLines, "tests/records/cases/fl-command", fl_command_case);

}  // namespace
}  // namespace sorvani
