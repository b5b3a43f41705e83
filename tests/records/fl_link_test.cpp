// FL Studio's transport action: its texts and the two shapes its reader
// takes.

#include <gtest/gtest.h>

#include "records/fl_link.h"
#include "support/record_reads.h"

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

// A command record that holds the action as a field reads it the same way,
// from text with a position.
struct TransportCommand {
  TransportAction action = TransportAction::start;
};

}  // namespace
}  // namespace sorvani

template <>
struct sorvani::json::Record<sorvani::TransportCommand> {
  static constexpr std::string_view name = "TransportCommand";
  static constexpr auto fields = std::tuple{field("action", &TransportCommand::action)};
};

namespace sorvani {
namespace {

TEST(TransportActionForm, ReadAsAFieldFromText) {
  auto read = json::read_json_text<TransportCommand>(R"({"action":{"stop":{}}})");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value().action, TransportAction::stop);
  EXPECT_EQ(refusal(json::read_json_text<TransportCommand>(R"({"action":"go"})")),
            "unknown variant `go`, expected one of `start`, `stop`, `record` at line 1 column 14");
}

}  // namespace
}  // namespace sorvani
