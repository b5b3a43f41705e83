#pragma once
// The body of the stem-import request: the folder of stems and the new
// project's name, with the session's tempo, the words that leave files out
// and the word that picks the reference master.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/operations.h"

namespace sorvani {

struct ImportRequest {
  std::string folder;  // as typed or pasted; the route trims it
  std::string name;    // its slug names the project folder
  double tempo = 120.0;
  std::vector<std::string> exclude;
  std::optional<std::string> reference;  // null and absent both mean none
};

// Reads a request body; a failure's message begins with the path of the
// value that failed ("exclude[1]: invalid type: ...").
json::ReadResult<ImportRequest> read_import_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<ImportRequest> {
  static constexpr std::string_view name = "ImportRequest";
  static constexpr auto fields = Fields{
      field("folder", &ImportRequest::folder, file_path),
      field("name", &ImportRequest::name),
      field("tempo", &ImportRequest::tempo, defaulted),
      field("exclude", &ImportRequest::exclude, defaulted),
      field("reference", &ImportRequest::reference, defaulted | file_path),
  };
};

}  // namespace sorvani::json
