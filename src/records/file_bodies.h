#pragma once
// The body of a project file write: the file's path relative to the project
// folder and its whole new text. Also taken as an array, path first.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani {

struct WriteRequest {
  std::string path;
  std::string source;
};

// Reads a request body; both keys are required, unknown keys are skipped and
// a key given twice is refused.
json::ReadResult<WriteRequest> read_write_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<WriteRequest> {
  static constexpr std::string_view name = "WriteRequest";
  static constexpr auto fields = Fields{
      field("path", &WriteRequest::path),
      field("source", &WriteRequest::source),
  };
};

}  // namespace sorvani::json
