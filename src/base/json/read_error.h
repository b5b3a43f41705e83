#pragma once
// The one error a JSON read ends with, and the result type of every reader.
// Kept apart from the reader itself so that layers which only pass reading
// errors on (the HTTP body extractor, file loaders) include little.

#include <cassert>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace sorvani::json {

enum class ErrorCategory {
  Syntax,  // the text is not well-formed JSON
  Eof,     // the text ends inside a value ("EOF while parsing ...")
  Data,    // well-formed, but it does not fit the record
  Refused, // it fits, but holds what no request may carry (a NUL in a path)
};

// The refusal of a file_path field (record.h) whose text holds a NUL byte.
inline constexpr const char* kNulInPathText = "a path cannot hold a NUL byte";

struct ReadError {
  // The message; for request bodies it already begins with the path of the
  // failing value and ": " when that path has any segment.
  std::string message;
  std::size_t line = 0;  // 0: the error has no position
  std::size_t column = 0;
  ErrorCategory category = ErrorCategory::Data;

  // The message, followed by " at line L column C" when it has a position.
  std::string text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
  }
};

template <class T>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ReadResult(ReadError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  const ReadError& error() const& { assert(!ok()); return std::get<1>(state_); }
  ReadError&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, ReadError> state_;
};

}  // namespace sorvani::json
