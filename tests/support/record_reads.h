#pragma once
// Checks shared by the record tests: their fixture files, the outcome of a
// read as one text, tables of refused inputs whose expected position is
// named by the text the reader stopped just past, tables of inputs that
// must read, and the keys of JSON values.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/read_error.h"
#include "base/json/value.h"
#include "support/fixtures.h"

namespace sorvani::testing {

// The text of tests/records/fixtures/<name>.
inline std::string fixture(std::string_view name) {
  return read_fixture(std::string(SORVANI_SOURCE_DIR) + "/tests/records/fixtures/" +
                      std::string(name));
}

// The text of tests/records/second_half/fixtures/<name>.
inline std::string fixture_text(std::string_view name) {
  return read_fixture(std::string(SORVANI_SOURCE_DIR) + "/tests/records/second_half/fixtures/" +
                      std::string(name));
}

// "ok", or the error's text with its position.
template <class T>
std::string outcome(const json::ReadResult<T>& result) {
  return result.ok() ? "ok" : result.error().text();
}

// The value a reader gave; a test failure and an empty value when it refused.
template <class T>
T read_value(json::ReadResult<T> result) {
  EXPECT_TRUE(result.ok()) << outcome(result);
  return result.ok() ? std::move(result).value() : T{};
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

// The value of JSON text; a test failure and null when it does not parse.
inline json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? value.value() : json::Value();
}

// One refused input of one line: the message (for a body, led by the
// path), and `after` the text the reader stopped just past (its last byte
// is the column reported); an empty `after` expects no position.
struct Refused {
  std::string input;
  std::string message;
  std::string after;
};

inline std::ostream& operator<<(std::ostream& out, const Refused& row) {
  return out << row.input;
}

// Which occurrence of `after` in the input names the position.
enum class Occurrence { First, Last };

inline std::string refusal_text(const Refused& row, Occurrence occurrence = Occurrence::Last) {
  if (row.after.empty()) return row.message;
  const auto at =
      occurrence == Occurrence::Last ? row.input.rfind(row.after) : row.input.find(row.after);
  EXPECT_NE(at, std::string::npos) << "`" << row.after << "` not in " << row.input;
  return row.message + " at line 1 column " + std::to_string(at + row.after.size());
}

// Runs a refusal table against a reader of text; where `after` occurs more
// than once, its last occurrence counts.
template <class Read>
void expect_refused(const std::vector<Refused>& rows, Read read) {
  for (const Refused& row : rows) {
    EXPECT_EQ(outcome(read(row.input)), refusal_text(row)) << row.input;
  }
}

// The same, where `after` names its first occurrence.
template <class Read>
void expect_refusals(const std::vector<Refused>& rows, Read read) {
  for (const Refused& row : rows) {
    EXPECT_EQ(refusal(read(row.input)), refusal_text(row, Occurrence::First)) << row.input;
  }
}

// Inputs that must read.
template <class Read>
void expect_read(const std::vector<std::string>& inputs, Read read) {
  for (const std::string& input : inputs) {
    EXPECT_EQ(outcome(read(input)), "ok") << input;
  }
}

// An input that reads, and the compact text it is written back as.
struct Rewrite {
  std::string input;
  std::string written;
};

}  // namespace sorvani::testing
