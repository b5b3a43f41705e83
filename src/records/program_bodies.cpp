#include "records/program_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<SourceRequest> read_source_request_body(std::string_view bytes) {
  return json::read_json_body<SourceRequest>(bytes);
}

json::ReadResult<ComposeRequest> read_compose_request_body(std::string_view bytes) {
  return json::read_json_body<ComposeRequest>(bytes);
}

}  // namespace sorvani
