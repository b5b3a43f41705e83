#pragma once
// The read operations of the record forms. A family header declares the
// specialisations that exist for its records; asking a record for a reader
// that its form does not offer does not compile. The writers are plain
// overloads declared next to each record.
//
// The `requires true` makes these templates more constrained than the JSON
// layer's own, which argument-dependent lookup also finds for a json::Value
// argument, so an unqualified read_json_value<T>(value) means this one.

#include <string_view>

#include "base/json/read_error.h"
#include "base/json/value.h"

namespace sorvani {

// From text, for files; messages end with " at line L column C".
template <class T>
  requires true
json::ReadResult<T> read_json_text(std::string_view text) = delete;
// From the bytes of a file or request body; strings must be valid UTF-8.
template <class T>
  requires true
json::ReadResult<T> read_json_bytes(std::string_view bytes) = delete;
// From an in-memory value; messages carry no position.
template <class T>
  requires true
json::ReadResult<T> read_json_value(const json::Value& value) = delete;

}  // namespace sorvani
