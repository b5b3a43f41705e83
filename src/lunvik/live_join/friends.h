#pragma once
// The master's friends: who may join the hosted set, each with an invite
// code of their own. The list keeps only digests of codes and tokens, so an
// invite is shown once, in the reply that made it.
//
// Plain functions over the list; the caller holds the live lock for
// writing and saves the live files after a change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/live_session.h"

namespace sorvani::live_join {

inline constexpr std::string_view kFriendNameRule =
    "a friend's name is letters, digits, spaces, - and _ (at most 40)";
inline constexpr std::string_view kNoSuchFriend = "no such friend";
inline constexpr std::size_t kFriendNameMaxBytes = 40;

// The name trimmed of white space, when it holds 1 to 40 bytes of letters
// and digits of any script, spaces, "-" and "_"; kFriendNameRule
// (refused) otherwise.
Result<std::string> checked_friend_name(std::string_view name);

// Two names are one friend when they are equal once A-Z are read as a-z;
// every other character must be identical.
bool same_friend_name(std::string_view a, std::string_view b);

// Appends an invited friend holding the digest of `code`, after dropping
// the revoked records of that name. Refused (conflict) with
// "{name} already has an invite: revoke it to make a new one" while a
// record of that name is not revoked; the list is then unchanged.
Status invite_friend(std::vector<Peer>& peers, const std::string& name, std::string_view code);

// Revokes the first record of the trimmed name (revoked ones included):
// marked revoked, so its token is never taken again (its digest stays for
// the master to tell the friend why). kNoSuchFriend (not_found) when none.
Status revoke_friend(std::vector<Peer>& peers, std::string_view name);

// The friend that is not revoked and whose invite is the digest of the
// trimmed code; none when there is no such friend.
Peer* friend_with_invite(std::vector<Peer>& peers, std::string_view code);

}  // namespace sorvani::live_join
