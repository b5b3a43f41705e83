/*
 * Reads a program body through the shared JSON body reader, guided by SourceRequest's field table.
 */
#include "records/program_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<SourceRequest> read_source_request_body(std::string_view bytes) {
  return json::read_json_body<SourceRequest>(bytes);
}

}  // namespace sorvani
