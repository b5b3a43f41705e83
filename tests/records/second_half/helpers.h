#pragma once
// Helpers of the record form tests: fixture files, the outcome of a read,
// tables of refusals and the keys of JSON values.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/read_error.h"
#include "base/json/value.h"

namespace sorvani::testing {

inline std::string fixture_text(std::string_view name) {
  std::string path = std::string(SORVANI_SOURCE_DIR) + "/tests/records/second_half/fixtures/" +
                     std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "ok", or the error's text with its position.
template <class T>
std::string outcome(const json::ReadResult<T>& result) {
  return result.ok() ? "ok" : result.error().text();
}

// The keys of an object value, in the order the value holds them.
inline std::vector<std::string> keys_of(const json::Value& value) {
  std::vector<std::string> keys;
  if (value.kind() != json::Value::Kind::Object) return keys;
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  return keys;
}

// One refused input of one line: the message, and `after` the text the
// reader stopped just past (its last byte is the column reported); an
// empty `after` expects a message without a position. When `after` occurs
// more than once, its last occurrence counts.
struct Refused {
  std::string input;
  std::string message;
  std::string after;
};

inline std::string refusal_text(const Refused& row) {
  if (row.after.empty()) return row.message;
  auto at = row.input.rfind(row.after);
  EXPECT_NE(at, std::string::npos) << "`" << row.after << "` not in " << row.input;
  return row.message + " at line 1 column " + std::to_string(at + row.after.size());
}

// Runs a refusal table against a reader of text.
template <class Read>
void expect_refused(const std::vector<Refused>& rows, Read read) {
  for (const Refused& row : rows) {
    EXPECT_EQ(outcome(read(row.input)), refusal_text(row)) << row.input;
  }
}

}  // namespace sorvani::testing
