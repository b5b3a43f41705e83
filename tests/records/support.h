#pragma once
// Helpers shared by the record form tests: fixtures, refusal texts and the
// key lists of JSON values.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "records/operations.h"

namespace sorvani::testing {

inline std::string fixture(std::string_view name) {
  std::string path = std::string(SORVANI_SOURCE_DIR) + "/tests/records/fixtures/" +
                     std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The refusal text of a reader, or "accepted" when it read.
template <class R>
std::string refusal(const R& result) {
  return result.ok() ? std::string("accepted") : result.error().text();
}

// The keys of an object value, in the order the value holds them.
inline std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  if (value.kind() != json::Value::Kind::Object) return keys;
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  return keys;
}

inline json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : json::Value();
}

// A refusal of one-line text: the message, and `after` the text the reader
// stopped just past (its last byte is the column reported). An empty
// `after` expects a message without position.
struct Refusal {
  std::string input;
  std::string message;
  std::string after;
};

inline std::ostream& operator<<(std::ostream& out, const Refusal& row) {
  return out << row.input;
}

inline std::string expected_text(const Refusal& row) {
  if (row.after.empty()) return row.message;
  auto at = row.input.find(row.after);
  EXPECT_NE(at, std::string::npos) << "`" << row.after << "` not in " << row.input;
  return row.message + " at line 1 column " + std::to_string(at + row.after.size());
}

// Runs a refusal table against a reader of text.
template <class Read>
void expect_refusals(const std::vector<Refusal>& rows, Read read) {
  for (const Refusal& row : rows) {
    EXPECT_EQ(refusal(read(row.input)), expected_text(row)) << row.input;
  }
}

// Runs a table of inputs that read against the compact text they give back.
struct Rewrite {
  std::string input;
  std::string written;
};

}  // namespace sorvani::testing
