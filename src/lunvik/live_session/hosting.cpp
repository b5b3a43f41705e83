#include <utility>

#include "lunvik/live/codes.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/service.h"
#include "lunvik/live_session/shared_tracks.h"
#include "lunvik/live_session/status_view.h"

namespace sorvani::live_session {

Result<Record> hosted_record(const live::OpenSet& open, const std::string& player) {
  const std::string mix = live::read_set_mix(open.folder);
  if (!live::check_set_folder(open, mix).report.accepted) {
    return fail(ErrorKind::refused, std::string(kSetDoesNotCheck));
  }
  if (guest_file_readable(open.folder)) return fail(ErrorKind::conflict, std::string(kFollowedSet));
  Record record = live::new_live_record(open.name);
  const std::int64_t now = live::unix_millis_now();
  live::append_record_entry(record, player, now, ActTracks{shared_tracks_of_set(open.set)});
  for (ProgramFile& program : set_program_files(open.folder)) {
    live::append_record_entry(record, player, now, ActFile{std::move(program.name), std::move(program.text)});
  }
  live::append_record_entry(record, player, now, ActMix{mix, std::nullopt});
  return record;
}

boost::asio::awaitable<Result<json::Value>> begin_hosting(LiveState& live, std::filesystem::path home,
                                                          LiveSession session) {
  LiveWriteGuard held = co_await live.live.write();
  // Another request may have stored a session while this one bound its
  // listener: that one stays, and this one's server goes with `session`.
  if (held->has_value()) co_return fail(ErrorKind::conflict, std::string(kAlreadyLive));
  session.peers = read_peers_file(live.files, home, session.set);
  if (Status saved = save_live_files(live.files, home, session); !saved) {
    co_return fail(ErrorKind::internal, "could not save the live files: " + saved.error().message);
  }
  json::Value view = live_status_view(session);
  store_session(live, held, std::move(session));
  co_return view;
}

}  // namespace sorvani::live_session
