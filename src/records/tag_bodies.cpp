#include "records/tag_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<ResolveRequest> read_resolve_request_body(std::string_view bytes) {
  return json::read_json_body<ResolveRequest>(bytes);
}

json::ReadResult<DepositRequest> read_deposit_request_body(std::string_view bytes) {
  return json::read_json_body<DepositRequest>(bytes);
}

}  // namespace sorvani
