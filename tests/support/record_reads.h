#pragma once
// Checks shared by the record tests: their fixture files, the outcome of a
// read as one text, refusals as text-case outputs, tables of inputs that
// must read, and the keys of JSON values.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/read_error.h"
#include "base/json/value.h"
#include "support/fixtures.h"
#include "support/text_cases.h"
#include "support/source_paths.h"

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

// A reader's answer to a text case's "input", as the case's "error" output:
// the refusal with its position, or "accepted".
template <class Read>
Outputs refusal_outputs(const TextCase& c, Read read) {
  return Outputs{{"error", refusal(read(c.text("input"))) + "\n"}};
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
