#pragma once
// Helpers of the reading tests: the outcome of a read as one text, and
// tables of refused inputs whose expected position is given by the text
// the reader stopped just past.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json/read_error.h"

namespace sorvani::reading {

// "ok", or the error's text with its position.
template <class T>
std::string outcome(const json::ReadResult<T>& result) {
  return result.ok() ? "ok" : result.error().text();
}

// One refused input: the message (for a body, led by the path), and
// `after` the text the reader stopped just past, on line 1 (its last
// occurrence counts); an empty `after` expects no position.
struct Refused {
  std::string input;
  std::string message;
  std::string after;
};

inline std::string expected_text(const Refused& row) {
  if (row.after.empty()) return row.message;
  auto at = row.input.rfind(row.after);
  EXPECT_NE(at, std::string::npos) << "`" << row.after << "` not in " << row.input;
  return row.message + " at line 1 column " + std::to_string(at + row.after.size());
}

template <class Read>
void expect_refused(const std::vector<Refused>& rows, Read read) {
  for (const Refused& row : rows) {
    EXPECT_EQ(outcome(read(row.input)), expected_text(row)) << row.input;
  }
}

// Inputs that must read.
template <class Read>
void expect_read(const std::vector<std::string>& inputs, Read read) {
  for (const std::string& input : inputs) {
    EXPECT_EQ(outcome(read(input)), "ok") << input;
  }
}

}  // namespace sorvani::reading
