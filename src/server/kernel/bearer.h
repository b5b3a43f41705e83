#pragma once
// The kernel router's token check and its refusal.

#include <string_view>

#include "base/http/message.h"

namespace sorvani::kernel {

// The Authorization header carries "Bearer <token>" (trimmed, compared in
// constant time); an empty token never matches.
bool check_kernel_bearer(const http::Headers& headers, std::string_view token);
// 401 {"error":"token missing or rejected","remedy":"run `sorvani serve` and paste the token it prints"}
http::Response unauthorized_response();

}  // namespace sorvani::kernel
