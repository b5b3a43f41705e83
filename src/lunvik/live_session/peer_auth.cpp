/*
 * Matches the bearer token of a peer request with the friends of the hosted session. The token is
 * taken from the header and hashed before the live lock is awaited, so the lock covers only the
 * walk through the friends. friend_with_token finds a friend in good standing,
 * revoked_friend_token one that was removed, and both find nothing in a guest's session.
 */
#include "lunvik/live_session/peer_auth.h"

#include <openssl/crypto.h>

#include "base/text/text.h"
#include "lunvik/live/codes.h"
#include "lunvik/live_session/live_session_state.h"

namespace sorvani::live_session {
namespace {

constexpr std::string_view kBearer = "Bearer ";

bool visible_ascii_or_tab(std::string_view value) {
  for (const char c : value) {
    // The cast makes bytes from 0x80 up compare as 128 to 255, so they fail the upper bound.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> presented_peer_token(const http::Headers& headers) {
  std::optional<std::string_view> value = headers.get("authorization");
  if (!value || !visible_ascii_or_tab(*value) || !value->starts_with(kBearer)) return std::nullopt;
  const std::string_view token = text::trim(value->substr(kBearer.size()));
  // "Bearer " followed by blanks alone ends here.
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool digests_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal lengths must end here.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> friend_with_token(const LiveSession& session,
                                             std::string_view token_digest) {
  if (session.is_guest) return std::nullopt;
  for (const Peer& peer : session.peers) {
    // A friend without a digest has none to compare, and reading it below needs one.
    if (peer.revoked || !peer.token) continue;
    if (digests_equal(*peer.token, token_digest)) return peer.name;
  }
  return std::nullopt;
}

bool revoked_friend_token(const LiveSession& session, std::string_view token_digest) {
  if (session.is_guest) return false;
  for (const Peer& peer : session.peers) {
    if (peer.revoked && peer.token && digests_equal(*peer.token, token_digest)) return true;
  }
  return false;
}

boost::asio::awaitable<bool> presents_revoked_token(LiveState& state, const http::Headers& headers) {
  std::optional<std::string> token = presented_peer_token(headers);
  if (!token) co_return false;
  const std::string digest = live::sha256_hex(*token);
  LiveReadGuard held = co_await state.live.read();
  co_return held->has_value() && revoked_friend_token(**held, digest);
}

boost::asio::awaitable<std::optional<std::string>> authenticate_peer(LiveState& state,
                                                                     const http::Headers& headers) {
  std::optional<std::string> token = presented_peer_token(headers);
  if (!token) co_return std::nullopt;
  const std::string digest = live::sha256_hex(*token);
  LiveReadGuard held = co_await state.live.read();
  if (!held->has_value()) co_return std::nullopt;
  // The name is returned as a copy, so it outlives the guard.
  co_return friend_with_token(**held, digest);
}

}  // namespace sorvani::live_session
