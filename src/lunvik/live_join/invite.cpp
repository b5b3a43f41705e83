/*
 * Turns a pasted invite into its address, set and code, and then into the name of the guest's
 * local folder. Parsing stops at the first part that does not fit, and the message of that refusal
 * is what the join route answers. The folder name is a separate step because a well-formed invite
 * can still leave no usable name.
 */
#include "lunvik/live_join/invite.h"

#include "base/text/text.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/peer/ids.h"

namespace sorvani::live_join {
namespace {

bool is_set_part(std::string_view set) {
  if (set.empty()) return false;
  // Plain ASCII ranges, so a space, a dot or a percent sign in the set part refuses the invite.
  for (const char c : set) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

Error refused(std::string message) { return fail(ErrorKind::refused, std::move(message)); }

}  // namespace

Result<Invite> read_invite(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (!trimmed.starts_with(kInviteScheme)) return refused(std::string(kInviteNoScheme));
  const std::string_view rest = trimmed.substr(kInviteScheme.size());
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return refused(std::string(kInviteShape));
  const std::string_view remainder = rest.substr(first + 1);
  const std::size_t second = remainder.find('/');
  if (second == std::string_view::npos) return refused(std::string(kInviteShape));
  Invite invite{std::string(rest.substr(0, first)), std::string(remainder.substr(0, second)),
                std::string(remainder.substr(second + 1))};
  if (invite.address.empty() || invite.code.empty() || !is_set_part(invite.set)) {
    return refused(std::string(kInviteShape));
  }
  if (Result<peer::PeerTarget> target = peer::parse_endpoint_id(invite.address); !target) {
    return refused(std::string(kInviteNoStudioPrefix) + target.error().message);
  }
  return invite;
}

Result<std::string> invite_folder_name(const Invite& invite) {
  std::string folder = live_session::guest_set_folder_name(invite.set, invite.address);
  // The name becomes a folder under the sets folder: only a set's name may.
  if (!live::is_set_name(folder)) return refused(std::string(kInviteNoFolder));
  return folder;
}

}  // namespace sorvani::live_join
