#pragma once
// The body of the kernel's accountability route: the name of the runtime
// graph node whose support is asked for.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani {

struct AccountabilityRequest {
  std::string outcome;  // compared byte for byte with node names
};

// `outcome` is required; unknown keys are skipped, a key given twice is
// refused, and the record may come as a one-element array.
json::ReadResult<AccountabilityRequest> read_accountability_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<AccountabilityRequest> {
  static constexpr std::string_view name = "AccountabilityRequest";
  static constexpr auto fields = Fields{field("outcome", &AccountabilityRequest::outcome)};
};

}  // namespace sorvani::json
