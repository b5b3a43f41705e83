#pragma once
// The body of the plan routes: the plan's text, checked or rendered as
// sent, without being saved first.

#include <string>
#include <string_view>

#include "base/json/record.h"

namespace sorvani {

struct PlanRequest {
  std::string source;
};

// "source" is required; unknown keys are skipped and a key given twice is
// refused.
json::ReadResult<PlanRequest> read_plan_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<PlanRequest> {
  static constexpr std::string_view name = "PlanRequest";
  static constexpr auto fields = Fields{
      field("source", &PlanRequest::source),
  };
};

}  // namespace sorvani::json
