#include "lunvik/set_tracks/service.h"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/text/text.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_tracks/track_file.h"

namespace sorvani::set_tracks {
namespace {

using boost::asio::awaitable;

// Links followed. A path where nothing can be looked at is no file; one
// that names a folder, a device or a FIFO is there but is not a file a
// track can be read from (reading /dev/zero would never end), and is told
// so, as the reference route tells it.
Status track_path_refusal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(ErrorKind::not_found, "there is no file " + path);
  if (!S_ISREG(info.st_mode)) return fail(ErrorKind::refused, path + ": not a regular file");
  return {};
}

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it. The reading keeps its
// share of the busy flag until it ends, also when the request is dropped.
awaitable<Result<ReadTrack>> start_reading(live::SetBusyHold hold, std::string path,
                                           std::vector<std::string> ids, live::Path folder) {
  return async::spawn_blocking([hold = std::move(hold), path = std::move(path), ids = std::move(ids),
                                folder = std::move(folder)] { return read_track_file(path, ids, folder); });
}

}  // namespace

awaitable<Status> add_track_file(TrackPlace place, std::string given) {
  // A guest's tracks are its master's; a master may add while its set plays.
  const std::optional<live::LiveRole> role = co_await place.sessions.running();
  if (role == live::LiveRole::follows) {
    co_return fail(ErrorKind::conflict, "this set follows its master; only the master adds tracks");
  }
  const std::string path(text::trim(given));
  if (Status refused = track_path_refusal(path); !refused) co_return refused;

  live::Path folder;
  std::vector<std::string> ids;
  {
    const live::SetReadGuard open = co_await place.sets.read();
    if (!*open) co_return fail(ErrorKind::conflict, "no set is open");
    folder = (*open)->folder;
    for (const SetTrack& track : (*open)->set.tracks) ids.push_back(track.id);
  }
  Result<live::SetBusyHold> hold = place.busy.try_take();
  if (!hold) co_return std::move(hold).error();

  place.tell("reading " + path);
  auto reading = start_reading(*hold, path, std::move(ids), folder);
  Result<ReadTrack> read = co_await std::move(reading);
  if (!read) {
    // The reading's own failures are the file's; a job that threw is ours,
    // and a name of the set's that something else holds is in the way.
    Error failed = std::move(read).error();
    if (failed.kind != ErrorKind::internal && failed.kind != ErrorKind::conflict) failed.kind = ErrorKind::refused;
    co_return failed;
  }
  // A hosted set shares its tracks through the record: a track the record
  // has no room for is refused before it joins the set.
  std::optional<SetFile> next;
  {
    const live::SetReadGuard open = co_await place.sets.read();
    if (*open && (*open)->folder == folder) next = (*open)->set;
  }
  if (next) {
    next->tracks.push_back(read->track);
    if (std::optional<std::string> refused = co_await place.sessions.tracks_refusal(*next)) {
      co_return fail(ErrorKind::conflict, std::move(*refused));
    }
  }
  co_return co_await place.sets.add_track_to(folder, std::move(read->track), std::move(read->audio));
}

}  // namespace sorvani::set_tracks
