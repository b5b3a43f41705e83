#include "records/import_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<ImportRequest> read_import_request_body(std::string_view bytes) {
  return json::read_json_body<ImportRequest>(bytes);
}

}  // namespace sorvani
