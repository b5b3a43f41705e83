/*
 * Turns request bytes into typed requests through the shared body reader, guided by each type's
 * field table. A single patch operation can also be read from a JSON value already in memory.
 */
#include "records/project_bodies.h"

#include "base/json/body.h"
#include "records/session.h"

namespace sorvani {

json::ReadResult<OpenRequest> read_open_request_body(std::string_view bytes) {
  return json::read_json_body<OpenRequest>(bytes);
}

json::ReadResult<PatchRequest> read_patch_request_body(std::string_view bytes) {
  return json::read_json_body<PatchRequest>(bytes);
}

json::ReadResult<Session> read_session_body(std::string_view bytes) {
  return json::read_json_body<Session>(bytes);
}

template <>
json::ReadResult<PatchOp> read_json_value(const json::Value& value) {
  // The json:: qualifier selects the codec's reader; sorvani's template of the same name is the
  // one being specialized here.
  return json::read_json_value<PatchOp>(value);
}

}  // namespace sorvani
