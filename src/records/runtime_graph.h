#pragma once
// The kernel's runtime graph as it is saved to runtime.json: named nodes
// with their text chunks and emitted values, the running count of emitted
// values, the induced edges and the list of what was executed. No field of
// these records may be left out on reading.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

enum class ValueKind : std::uint8_t { reading, anomaly, finding, decline };

// A value emitted on a node. Its floor must be finite and above zero: the
// kernel refuses any other floor when it makes a value, since a non-finite
// floor is written as null and the file would no longer read back.
struct Value {
  std::string channel;
  json::Value magnitude;  // as a rule a number; null where it was not finite
  double floor = 0.0;
  std::string unit;  // "" when none
  ValueKind kind = ValueKind::reading;
  std::uint64_t record = 0;  // place in the graph's running count; 0 before emission
  std::string origin;  // "render", "measurement", "project", "dornet", ...
  std::vector<std::string> reads;
};

struct Node {
  std::string tau;
  std::vector<std::string> chunks;  // in order of attachment
  std::vector<Value> values;        // in order of emission
};

struct RuntimeSnapshot {
  std::map<std::string, Node> nodes;  // written in ascending byte order of name
  std::uint64_t record = 0;
  std::vector<std::pair<std::string, std::string>> edges;  // ascending
  std::vector<std::string> executed;
};

std::string write_json_pretty(const RuntimeSnapshot& snapshot);
// A key given twice within one object, node names and the keys inside a
// magnitude included, refuses the whole record; a magnitude's objects keep
// their keys in the order written.
template <>
json::ReadResult<RuntimeSnapshot> read_json_text(std::string_view text);
json::Value to_json_value(const Node& node);
json::Value to_json_value(const Value& value);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Words<ValueKind> {
  static constexpr std::array<std::string_view, 4> names = {"reading", "anomaly", "finding",
                                                            "decline"};
};

template <>
struct Record<sorvani::Value> {
  using V = sorvani::Value;
  static constexpr std::string_view name = "Value";
  static constexpr auto fields = Fields{
      field("channel", &V::channel), field("magnitude", &V::magnitude, as_written),
      field("floor", &V::floor),     field("unit", &V::unit),
      field("kind", &V::kind),       field("record", &V::record),
      field("origin", &V::origin),   field("reads", &V::reads),
  };
};

template <>
struct Record<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto fields = Fields{
      field("tau", &Node::tau),
      field("chunks", &Node::chunks),
      field("values", &Node::values),
  };
};

template <>
struct Record<RuntimeSnapshot> {
  static constexpr std::string_view name = "RuntimeSnapshot";
  static constexpr auto fields = Fields{
      field("nodes", &RuntimeSnapshot::nodes, as_written),
      field("record", &RuntimeSnapshot::record),
      field("edges", &RuntimeSnapshot::edges),
      field("executed", &RuntimeSnapshot::executed),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<sorvani::Value> : records::FiniteFloats<sorvani::Value> {};

}  // namespace sorvani::json
