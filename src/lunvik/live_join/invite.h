#pragma once
// Reading an invite as the producer pastes it:
// "lunvik://<studio>/<set>/<code>", where <studio> is a tailnet or
// loopback address with its port or the master studio's endpoint id.

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace sorvani::live_join {

inline constexpr std::string_view kInviteScheme = "lunvik://";
inline constexpr std::string_view kInviteNoScheme = "an invite starts with lunvik://";
// The form the studio makes, whichever way the master is reached (its
// endpoint id, or a tailnet address with its port).
inline constexpr std::string_view kInviteShape =
    "an invite is one line, lunvik://<studio>/<set>/<code>, as the master's studio made it: paste it whole";
inline constexpr std::string_view kInviteNoStudioPrefix = "the invite does not name a studio: ";
inline constexpr std::string_view kInviteNoFolder =
    "the invite's set name leaves no name for a folder here: ask the master to rename the set";

struct Invite {
  std::string address;  // as written: the master's address or endpoint id
  std::string set;      // the set's name at the master
  std::string code;     // everything after the set's "/", further "/" included
};

// The invite trimmed of white space and split into its parts; the address
// is checked to name a studio (parse_endpoint_id) but kept as written.
// Refused (refused) with kInviteNoScheme, kInviteShape, or
// kInviteNoStudioPrefix followed by the address's refusal.
Result<Invite> read_invite(std::string_view text);

// The folder of the guest's copy: guest_set_folder_name of the invite's
// set and address, when that leaves a set name; kInviteNoFolder (refused)
// when it leaves nothing (a set name of dashes only).
Result<std::string> invite_folder_name(const Invite& invite);

}  // namespace sorvani::live_join
