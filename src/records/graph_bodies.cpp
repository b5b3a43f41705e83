#include "records/graph_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<AccountabilityRequest> read_accountability_request_body(std::string_view bytes) {
  return json::read_json_body<AccountabilityRequest>(bytes);
}

}  // namespace sorvani
