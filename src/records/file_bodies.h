#pragma once
// The body of a project file write: the file's path relative to the project
// folder and its whole new text. Also taken as an array, path first.
//
// An editor's save also says what it was made over, so that it lands
// neither over a change made on disk since it read the file nor in another
// project than the one it read the file from: `base` is the digest the
// read answered ("" when the file was not there), `project` the name of
// the project open then. A writer that sends neither (the assistant, a
// template, an older page) replaces the file as before.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani {

struct WriteRequest {
  std::string path;
  std::string source;
  std::optional<std::string> base;
  std::optional<std::string> project;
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
      field("base", &WriteRequest::base, defaulted | skip_empty),
      field("project", &WriteRequest::project, defaulted | skip_empty),
  };
};

}  // namespace sorvani::json
