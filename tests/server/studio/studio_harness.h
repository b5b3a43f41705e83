#pragma once
// The studio-wide routes' tests run on the test studio.

#include "support/studio/test_studio.h"

namespace sorvani::server::testing {

using namespace sorvani::testing;

inline constexpr std::string_view kToken = kStudioToken;
using Reply = HttpReply;
using Studio = TestStudio;
using StudioOptions = TestStudioOptions;

// Sends one raw request on a fresh connection ("Connection: close" is the
// caller's to add) and reads the reply up to the server's close.
inline Reply exchange(std::uint16_t port, std::string_view raw) { return http_exchange(port, raw); }

}  // namespace sorvani::server::testing
