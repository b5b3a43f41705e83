// Following a master's set: the copy a join makes, and following again
// after a restart from what the last set's live folder holds (the master,
// the token and the record received so far). Nothing is told as done that
// is not on disk.

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/last_set.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/service.h"
#include "lunvik/live_join/sync_plan.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/peer/master_links.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;

constexpr std::string_view kAlreadyLive = "a live set is already running here: end it first";

// The copy's folders and guest.json (0600: it holds the token). Blocking
// file work.
Status make_copy(live_session::LiveFiles& files, const Path& home, const Path& folder,
                 const std::string& name, const GuestFile& guest) {
  for (const char* sub : {"live", "tracks", "bounces"}) {
    if (Status made = fs::create_folders(folder / sub); !made) {
      return fs::save_failure(home, folder / sub, std::move(made).error(), fs::FileUse::write);
    }
  }
  return live_session::save_guest_file(files, home, name, guest);
}

// set.json (and an empty set.mix) through the set store, so an open copy
// changes in memory too; a set.json the copy has already keeps its tracks.
net::awaitable<Status> write_copy_set(live::SetStore& sets, const Path& folder, const std::string& name,
                                      std::optional<std::uint32_t> rate) {
  auto load = [folder] { return live::load_set_file(folder); };
  Result<Result<live::OpenSet>> loaded = co_await async::spawn_blocking(std::move(load));
  SetFile file{name, rate.value_or(kFallbackSampleRate), {}};
  if (loaded && *loaded) {
    file = (*loaded)->set;
    if (rate) file.sample_rate = *rate;
  }
  co_return co_await sets.write_copy(folder, std::move(file), std::string());
}

// Stores the session unless one appeared meanwhile.
net::awaitable<bool> store_if_none(live_session::LiveState& live, live_session::LiveSession session) {
  live_session::LiveWriteGuard held = co_await live.live.write();
  if (held->has_value()) co_return false;
  // With a generation of its own, as a hosted session gets: what a task of
  // an earlier session measured never lands in this one.
  live_session::store_session(live, held, std::move(session));
  co_return true;
}

// The set <home>/sets/.last names; none when it names none. The name
// becomes a path: only a set's name may (never "..").
std::optional<std::string> last_set_name(const Path& home) {
  Result<std::string> last = fs::read_own_text_file(live::last_set_path(home / "sets"));
  if (!last) return std::nullopt;
  std::string set(text::trim(*last));
  if (!live::is_set_name(set)) return std::nullopt;
  return set;
}

bool written_before(const Path& a, const Path& b) {
  std::error_code a_failed, b_failed;
  const auto a_time = std::filesystem::last_write_time(a, a_failed);
  const auto b_time = std::filesystem::last_write_time(b, b_failed);
  return !a_failed && !b_failed && a_time < b_time;
}

// The set.mix that brings the set level with its record when a crash left
// it behind: it holds the mix text as an earlier entry left it and was
// written before the record. A set.mix changed by hand since the live set
// (newer than the record) is the producer's and stays. Blocking file work.
std::optional<std::string> mix_to_level(live_session::LiveFiles& files, const Path& home,
                                        const std::string& set) {
  Result<RecordFile> record = live_session::read_record_file(files, home, set);
  if (!record) return std::nullopt;
  const Path folder = home / "sets" / set;
  const Path record_file = live_session::live_folder(home, set) / live_session::kRecordFileName;
  if (!written_before(live::set_mix_path(folder), record_file)) return std::nullopt;
  return live::mix_left_behind(record->entries, live::read_set_mix(folder));
}

net::awaitable<void> level_mix_with_record(const GuestPlace& place, const std::string& set) {
  auto decide = [live = place.live, home = place.home, set] { return mix_to_level(live->files, home, set); };
  Result<std::optional<std::string>> level = co_await async::spawn_blocking(std::move(decide));
  if (!level || !*level) co_return;
  Path folder = place.home / "sets" / set;
  Status written = co_await place.sets->write_mix_at(std::move(folder), std::move(**level));
  if (written) {
    log::get("sorvani")->info("set.mix of the set {} was behind its live record (the studio stopped "
                              "between the two); brought it level",
                              set);
  } else {
    log::get("sorvani")->warn("set.mix of the set {} is behind its live record and could not be "
                              "brought level: {}",
                              set, written.error().one_line());
  }
}

// What the live folder describes: the session, and where its master was
// last reached.
struct OnDisk {
  live_session::LiveSession session;
  std::optional<std::string> reached_at;
};

// The session the live folder describes; none without a guest.json that
// reads. Blocking file work.
std::optional<OnDisk> session_on_disk(live_session::LiveFiles& files, const Path& home, const std::string& set) {
  Result<GuestFile> guest = live_session::read_guest_file(files, home, set);
  if (!guest) return std::nullopt;
  Result<RecordFile> record = live_session::read_record_file(files, home, set);
  live_session::LiveSession session;
  session.set = set;
  session.master_set = guest->master_set;
  session.me = guest->me;
  if (Status named = live::check_player_name(session.me); !named) {
    log::get("sorvani")->warn("guest.json of the set {} keeps a player name no longer let in ({}); following as {}",
                              set, named.error().message, kDefaultGuestName);
    session.me = std::string(kDefaultGuestName);
  }
  session.record = live::new_live_record(set);
  // The hosting the copy joined, which its proposals name: guest.json's,
  // which outlives a record.json lost or broken; record.json's for a copy
  // joined by a studio whose guest.json had none.
  session.hosting = guest->hosting;
  if (record) {
    session.record = Record{std::move(record->set), std::move(record->entries)};
    if (!session.hosting) session.hosting = std::move(record->hosting);
  }
  session.status = "rejoining the master";
  session.master = guest->master;
  session.token = guest->token;
  session.is_guest = true;
  return OnDisk{std::move(session), std::move(guest->reached_at)};
}

}  // namespace

net::awaitable<Status> begin_following(GuestPlace place, std::string folder_name, GuestFile guest,
                                       live_session::LiveSession session, std::optional<std::uint32_t> rate) {
  const Path folder = place.home / "sets" / folder_name;
  auto make = [live = place.live, home = place.home, folder, folder_name, guest] {
    return make_copy(live->files, home, folder, folder_name, guest);
  };
  if (Status made = co_await async::spawn_blocking(std::move(make)); !made) {
    co_return fail(ErrorKind::internal, made.error().one_line());
  }
  if (Status written = co_await write_copy_set(*place.sets, folder, folder_name, rate); !written) {
    co_return fail(ErrorKind::internal, written.error().one_line());
  }
  if (!co_await store_if_none(*place.live, std::move(session))) {
    (void)fs::remove_file(folder / "live" / "guest.json");
    co_return fail(ErrorKind::conflict, std::string(kAlreadyLive));
  }
  if (Result<SetFile> opened = co_await place.sets->open(folder_name)) {
    (void)live::remember_last_set(place.sets->sets_folder(), folder_name);
  }
  co_return ok_status();
}

net::awaitable<bool> resume_from_disk(GuestPlace place) {
  auto named = [home = place.home] { return last_set_name(home); };
  Result<std::optional<std::string>> last = co_await async::spawn_blocking(std::move(named));
  if (!last || !*last) co_return false;
  const std::string set = **last;
  co_await level_mix_with_record(place, set);
  auto read = [live = place.live, home = place.home, set] { return session_on_disk(live->files, home, set); };
  Result<std::optional<OnDisk>> found = co_await async::spawn_blocking(std::move(read));
  if (!found || !*found) co_return false;
  OnDisk& on_disk = **found;
  if (on_disk.reached_at && place.peers && on_disk.session.master) {
    co_await peer::remember_reached_address(place.peers, *on_disk.session.master, std::move(*on_disk.reached_at));
  }
  co_return co_await store_if_none(*place.live, std::move(on_disk.session));
}

}  // namespace sorvani::live_join
