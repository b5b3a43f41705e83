#pragma once
// How a master knows which friend sent a peer request: the friend's peer
// token as "Bearer <token>", compared as its SHA-256 digest with the digest
// kept for each friend that is neither revoked nor waiting for its first
// join. The studio's pairing token is never a peer token, and a peer token
// never opens a browser route: the two are checked by different code
// against different lists.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/live_session_fwd.h"

namespace sorvani::live_session {

// The reply of a peer route to a request without a valid peer token.
inline constexpr std::string_view kPeerTokenRejected =
    "token missing or rejected; open the studio from its own window";

// The reply to the token of a friend the master revoked: the guest tells
// its producer this, rather than that a token was rejected.
inline constexpr std::string_view kRemovedFromSet =
    "the master removed you from the set: ask it for a new invite";

// The token a request presents: the first Authorization header, only
// visible ASCII and tabs, beginning "Bearer " exactly, the rest trimmed of
// white space; none when any of it fails or nothing is left.
std::optional<std::string> presented_peer_token(const http::Headers& headers);

// The name of the first friend that is not revoked and whose token digest
// equals `token_digest` (compared in constant time); none otherwise, and
// always none for a guest's session.
std::optional<std::string> friend_with_token(const LiveSession& session,
                                             std::string_view token_digest);

// Whether `token_digest` is the last token of a friend the master has
// revoked (a revoked friend keeps its digest for this, and for nothing
// else: friend_with_token never takes it).
bool revoked_friend_token(const LiveSession& session, std::string_view token_digest);

// The friend who sent the request, under the live lock held for reading;
// none without a token, without a hosted session, or for an unknown token.
boost::asio::awaitable<std::optional<std::string>> authenticate_peer(LiveState& state,
                                                                     const http::Headers& headers);

// Whether the request presents the token of a friend revoked from the set
// hosted here.
boost::asio::awaitable<bool> presents_revoked_token(LiveState& state, const http::Headers& headers);

// Equal bytes, compared without an early exit (lengths first).
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace sorvani::live_session
