// A guest's copy of the master's set brought up to date with one batch of
// the master's entries. Nothing that fails is reported as done: the record
// in the session changes only once the tracks, the shared programs,
// set.json, set.mix and the live files are all on disk.

#include <algorithm>
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/text/text.h"
#include "lunvik/live/record.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_join/service.h"
#include "lunvik/live_join/sync_plan.h"
#include "lunvik/live_join/track_fetch.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/service.h"
#include "lunvik/peer/peer_state.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;

constexpr std::string_view kLiveSetEnded = "the live set ended";

struct Snapshot {
  std::string set;
  Record record;
};

net::awaitable<std::optional<Snapshot>> snapshot_session(live_session::LiveState& live) {
  live_session::LiveReadGuard held = co_await live.live.read();
  if (!*held) co_return std::nullopt;
  co_return Snapshot{(*held)->set, (*held)->record};
}

// The copy's tracks folder holds a regular file for every track.
bool every_track_present(const Path& tracks_folder, const std::vector<std::string>& names) {
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return fs::is_file(tracks_folder / name); });
}

struct TrackJob {
  const SharedTrack* track;
  std::string local_name;
  std::size_t index;  // from 1
  std::size_t count;
};

// One track: kept when the file there has its hash, else downloaded into
// the part file and moved onto the track's file once its digest matches.
net::awaitable<Status> sync_track(const GuestPlace& place, const Path& tracks_folder,
                                  const std::vector<std::string>& names, std::string master,
                                  std::string token, TrackJob job) {
  const SharedTrack& track = *job.track;
  if (!is_track_file_name(track.file_name)) co_return fail(bad_track_name_text(track.file_name));
  const Path target = tracks_folder / job.local_name;
  auto hash_local = [target] { return file_sha256_hex(target); };
  Result<std::optional<std::string>> held = co_await async::spawn_blocking(std::move(hash_local));
  if (held && *held && **held == track.hash) co_return Status{};

  auto progress = std::make_shared<FetchProgress>();
  progress->file_name = track.file_name;
  progress->index = job.index;
  progress->count = job.count;
  progress->bytes = track.bytes;
  progress->start = progress->last = FetchProgress::Clock::now();
  place.notice(fetch_announcement(*progress));

  TrackFetch fetch;
  fetch.master = std::move(master);
  fetch.token = std::move(token);
  fetch.hash = track.hash;
  fetch.bytes = track.bytes;
  fetch.part_file = tracks_folder / part_file_name(job.local_name, names);
  // A copy in a local of its own: g++ 12 destroys a coroutine parameter
  // twice when a lambda inside the coroutine captures it.
  const std::function<void(std::string)> notice = place.notice;
  fetch.on_progress = [notice, progress](std::uint64_t received) {
    if (auto text = fetch_progress_text(*progress, received, FetchProgress::Clock::now())) {
      notice(std::move(*text));
    }
  };
  const Path part = fetch.part_file;
  Result<std::string> digest = co_await fetch_track(place.peers, std::move(fetch));
  if (!digest) {
    co_return fail("fetching " + track.file_name + ": " + digest.error().message + ": retrying");
  }
  if (*digest != track.hash) {
    (void)fs::remove_file(part);
    co_return fail(track.file_name + " arrived damaged (its hash differs): retrying");
  }
  if (Status moved = fs::rename_path(part, target); !moved) co_return fail(moved.error().message);
  co_return Status{};
}

// The shared programs of the record; names outside the program rule are
// passed over.
live::ProgramOverlay shared_programs(const std::vector<Entry>& entries) {
  live::ProgramOverlay programs;
  for (auto& [name, text] : live::shared_files_of_record(entries)) {
    if (is_shared_program_name(name)) programs.emplace_back(std::move(name), std::move(text));
  }
  return programs;
}

// The copy's set.json as the record's tracks give it.
SetFile guest_set_file(const std::string& set, const Path& set_folder,
                       const std::vector<SharedTrack>& tracks,
                       const std::vector<std::string>& names, std::uint32_t sample_rate) {
  SetFile file{set, sample_rate, {}};
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const SharedTrack& t = tracks[i];
    file.tracks.push_back(SetTrack{t.id, t.name, (set_folder / "tracks" / names[i]).string(), t.hash,
                                   t.frames, t.sample_rate, t.channels, t.analysis});
    // Stored under another name than the master's: its deck lines still
    // name it as the master's set does, where proposals are judged.
    if (names[i] != t.file_name) file.tracks.back().file_name = t.file_name;
  }
  return file;
}

// The rate the copy's set.json holds now; the fallback when it has none
// that reads.
std::uint32_t copy_sample_rate(const Path& set_folder) {
  Result<live::OpenSet> loaded = live::load_set_file(set_folder);
  if (loaded && loaded->set.sample_rate != 0) return loaded->set.sample_rate;
  return kFallbackSampleRate;
}

bool is_usable_sample_rate(std::uint32_t rate) {
  return rate != 0 && rate <= live::kHighestSetSampleRate;
}

// Stores the merged record; a failed save puts the session back as it was.
net::awaitable<Status> store_record(const GuestPlace& place, Record merged) {
  live_session::LiveState& live = *place.live;
  live_session::LiveWriteGuard held = co_await live.live.write();
  if (!*held) co_return fail(std::string(kLiveSetEnded));
  live_session::LiveSession& session = **held;
  Record previous = std::exchange(session.record, std::move(merged));
  std::string previous_status = std::exchange(
      session.status,
      "following the master: " + text::counted(session.record.entries.size(), "entry", "entries"));
  auto saving = live_session::save_session_files(live, place.home, session);
  if (Status saved = co_await std::move(saving); !saved) {
    session.record = std::move(previous);
    session.status = std::move(previous_status);
    co_return saved;
  }
  co_return Status{};
}

// Makes the copy the open set when another (or none) is open.
net::awaitable<void> open_copy(live::SetStore& store, const std::string& set) {
  {
    live::SetReadGuard open = co_await store.read();
    if (open->has_value() && (*open)->name == set) co_return;
  }
  (void)co_await store.open(set);
}

}  // namespace

net::awaitable<Status> guest_sync(GuestPlace place, std::string master, std::string token,
                                  std::vector<Entry> entries,
                                  std::optional<std::uint32_t> master_sample_rate) {
  std::optional<Snapshot> snapshot = co_await snapshot_session(*place.live);
  if (!snapshot) co_return fail(std::string(kLiveSetEnded));
  if (Status named = check_entry_players(entries); !named) co_return named;
  const std::vector<SharedTrack> old_tracks = record_tracks(snapshot->record.entries);
  Record merged = snapshot->record;
  if (Result<std::size_t> added = live::merge_record_entries(merged, entries); !added) {
    co_return fail("the record is out of order (" + added.error().message +
                   "): leave and join again");
  }

  const Path set_folder = place.home / "sets" / snapshot->set;
  const Path tracks_folder = set_folder / "tracks";
  const std::vector<SharedTrack> tracks = record_tracks(merged.entries);
  if (Status bounded = check_track_bounds(tracks); !bounded) co_return bounded;
  const std::vector<std::string> names = local_track_names(tracks);
  const bool unchanged = tracks.size() == old_tracks.size() &&
                         live::set_tracks_equal(tracks, old_tracks) &&
                         every_track_present(tracks_folder, names);
  if (!unchanged) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      // Named first: g++ 12 destroys a braced temporary of a co_await
      // expression twice.
      TrackJob job{&tracks[i], names[i], i + 1, tracks.size()};
      Status synced = co_await sync_track(place, tracks_folder, names, master, token, std::move(job));
      if (!synced) co_return synced;
    }
  }

  std::uint32_t rate = 0;
  if (master_sample_rate && is_usable_sample_rate(*master_sample_rate)) {
    rate = *master_sample_rate;
  } else {
    auto read_rate = [set_folder] { return copy_sample_rate(set_folder); };
    Result<std::uint32_t> held = co_await async::spawn_blocking(std::move(read_rate));
    rate = held ? *held : kFallbackSampleRate;
  }
  SetFile file = guest_set_file(snapshot->set, set_folder, tracks, names, rate);
  // The shared programs, set.json and set.mix, through the set store.
  std::string mix = live::record_mix_text(merged.entries);
  live::ProgramOverlay programs = shared_programs(merged.entries);
  Status written = co_await place.sets->write_copy(set_folder, std::move(file), std::move(mix), std::move(programs));
  if (!written) co_return written;

  const std::uint64_t length = merged.entries.size();
  if (Status stored = co_await store_record(place, std::move(merged)); !stored) co_return stored;
  co_await open_copy(*place.sets, snapshot->set);
  place.changed(length);
  co_return Status{};
}

}  // namespace sorvani::live_join
