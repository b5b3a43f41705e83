#include "records/plan_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<PlanRequest> read_plan_request_body(std::string_view bytes) {
  return json::read_json_body<PlanRequest>(bytes);
}

}  // namespace sorvani
