#include "lunvik/live_join/friends.h"

#include <unicode/uchar.h>

#include "base/text/text.h"
#include "lunvik/live/codes.h"

namespace sorvani::live_join {
namespace {

// Letters and digits of any script, a plain space, "-" and "_". Tabs and
// other white space, combining marks, punctuation and symbols are not.
bool is_friend_name_character(char32_t c) {
  if (c == U' ' || c == U'-' || c == U'_') return true;
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(code_point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

char ascii_folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<std::string> checked_friend_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  const auto refused = [] { return fail(ErrorKind::refused, std::string(kFriendNameRule)); };
  if (trimmed.empty() || trimmed.size() > kFriendNameMaxBytes) return refused();
  if (!text::is_valid_utf8(trimmed) || !live::check_player_name(trimmed)) return refused();
  std::size_t at = 0;
  while (at < trimmed.size()) {
    if (!is_friend_name_character(text::next_code_point(trimmed, at))) return refused();
  }
  return std::string(trimmed);
}

bool same_friend_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_folded(a[i]) != ascii_folded(b[i])) return false;
  }
  return true;
}

Status invite_friend(std::vector<Peer>& peers, const std::string& name, std::string_view code) {
  for (const Peer& peer : peers) {
    if (!peer.revoked && same_friend_name(peer.name, name)) {
      return fail(ErrorKind::conflict,
                  name + " already has an invite: revoke it to make a new one");
    }
  }
  std::erase_if(peers, [&](const Peer& peer) { return same_friend_name(peer.name, name); });
  peers.push_back(Peer{name, live::sha256_hex(code), std::nullopt, false, false});
  return {};
}

Status revoke_friend(std::vector<Peer>& peers, std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  for (Peer& peer : peers) {
    if (!same_friend_name(peer.name, trimmed)) continue;
    // The token's digest stays, never to be taken again, so the master can
    // tell the friend it was removed rather than that its token is wrong.
    peer.revoked = true;
    return {};
  }
  return fail(ErrorKind::not_found, std::string(kNoSuchFriend));
}

Peer* friend_with_invite(std::vector<Peer>& peers, std::string_view code) {
  const std::string digest = live::sha256_hex(text::trim(code));
  for (Peer& peer : peers) {
    if (!peer.revoked && peer.invite == digest) return &peer;
  }
  return nullptr;
}

}  // namespace sorvani::live_join
