#pragma once
// Pairing-token tests for the routers' token-check hooks. Comparisons take a
// time that depends only on the lengths, never on the first differing byte.

#include <optional>
#include <string_view>

#include "base/http/message.h"

namespace sorvani::http {

// The credential of the first Authorization header: its value after an
// exact "Bearer " prefix, untrimmed. None when the header is absent, shorter
// than the prefix, has another prefix, or holds a byte that is neither
// visible ASCII nor a tab.
std::optional<std::string_view> bearer_credential(const Headers& headers);

// True when `candidate`, trimmed, equals `token`. An empty token never
// matches, so a studio started without a token cannot be entered.
bool token_matches(std::string_view candidate, std::string_view token);

// The Authorization header carries "Bearer <token>".
bool bearer_matches(const Headers& headers, std::string_view token);

// The Authorization header's credential when it has a usable one, else the
// query token (for addresses handed to audio elements and event sources).
bool bearer_or_query_matches(const Headers& headers,
                             std::optional<std::string_view> query_token,
                             std::string_view token);

}  // namespace sorvani::http
