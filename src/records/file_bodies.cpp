#include "records/file_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<WriteRequest> read_write_request_body(std::string_view bytes) {
  return json::read_json_body<WriteRequest>(bytes);
}

}  // namespace sorvani
