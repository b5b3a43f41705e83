#pragma once
// The one owner of the open live set: the studio's open-set slot (at most
// one OpenSet behind an async read-write lock) and the only writer of the
// open set's set.json and set.mix.
//
// What the mixer and the set render call:
//
//   auto open = store.read_blocking();        // on a blocking worker; or
//   auto open = co_await store.read();        // on the runtime
//   if (!*open) ...                           // no set open (kNoSetOpen)
//   const OpenSet& set = **open;
//   mix::SetCheck check = check_set_folder(set, read_set_mix(set.folder));
//   Result<SharedAudio> audio = cached_track_audio(set, set.set.tracks[i]);
//
// Hold the read guard for the whole render: readers share it, and a route
// that opens, creates or changes the set waits until they are done. The
// decoded audio is shared, read-only, and stays valid after the guard is
// dropped. `cached_track_audio` and `check_set_folder` need only the read
// guard; decoding is long work, so call them where blocking is allowed.
//
// Every change goes through the store: it takes the write lock, changes the
// set, saves set.json (temporary file, then rename), and when the save
// fails puts memory back as it was, so the slot never holds what the disk
// lacks. The set's program files (a proposal's, a guest's shared ones) are
// written by the store too, holding the program-file lock on the blocking
// pool, as every writer of program files does. The `_blocking` forms are for threads outside the runtime (jobs,
// tests); the others for the runtime's handlers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/rw_lock.h"
#include "base/error/error.h"
#include "lunvik/live/set_folder.h"

namespace sorvani::live {

using OpenSetSlot = std::optional<OpenSet>;

// What a change of a set's files replaced: each file's path and its text
// before (none: there was no file), in the order written.
struct ReplacedFiles {
  std::vector<std::pair<Path, std::optional<std::string>>> files;
};
using SetReadGuard = async::ReadGuard<OpenSetSlot>;

// The refusal of a change when the slot is empty (ErrorKind::conflict).
inline constexpr std::string_view kNoSetOpen = "no set is open: create one";

// A change of the open set's file: it edits `set` in place and says whether
// it holds; a refused change leaves nothing changed.
using SetChange = std::function<Status(SetFile& set)>;

class SetStore {
 public:
  explicit SetStore(Path sets_folder);

  SetStore(const SetStore&) = delete;
  SetStore& operator=(const SetStore&) = delete;

  // <home>/sets: where sets are created, opened and listed.
  const Path& sets_folder() const { return sets_folder_; }

  // The slot for reading while the guard lives (empty: no set open).
  boost::asio::awaitable<SetReadGuard> read();
  SetReadGuard read_blocking();

  // Creates the set under the sets folder and makes it the open one; gives
  // its file. The open set stays when the creation fails.
  boost::asio::awaitable<Result<SetFile>> create(std::string name);
  Result<SetFile> create_blocking(const std::string& name);

  // Loads the set `name` (a set name, never a path) from the sets folder and
  // makes it the open one; gives its file. The open set stays when the
  // set does not load.
  boost::asio::awaitable<Result<SetFile>> open(std::string name);
  Result<SetFile> open_blocking(const std::string& name);

  // Puts a set loaded without the lock into the slot, only while no set is
  // open (a restore racing another opener keeps the other's set). True when
  // it went in.
  boost::asio::awaitable<bool> adopt_if_empty(OpenSet loaded);
  bool adopt_if_empty_blocking(OpenSet loaded);

  // Adds a track with its decoded audio to the open set (add_set_track).
  boost::asio::awaitable<Status> add_track(SetTrack track, SharedAudio audio);
  Status add_track_blocking(SetTrack track, SharedAudio audio);

  // The same, for a track read while no lock was held: added only while the
  // open set is still the one loaded from `folder`, else refused with
  // "the set was closed" (conflict). Every refusal of the track itself, a
  // failed save included, is `refused`.
  boost::asio::awaitable<Status> add_track_to(Path folder, SetTrack track, SharedAudio audio);

  // Runs `change` on a copy of the open set's file, saves the result and
  // swaps it in; gives the file as saved. Tracks that left the file take
  // their decoded audio with them (forget_tracks_gone).
  boost::asio::awaitable<Result<SetFile>> change(SetChange change);
  Result<SetFile> change_blocking(const SetChange& change);

  // Replaces the open set's set.mix with `text` (temporary file, then
  // rename). Texts above the checker's program size are refused.
  boost::asio::awaitable<Status> write_mix(std::string text);
  Status write_mix_blocking(std::string_view text);

  // A guest's copy of a master's set brought up to date: the shared
  // `programs` written into the folder, then `set` saved as the set.json
  // and `mix` as the set.mix of the set at `folder` (each by temporary
  // file, then rename) under the write lock, and when that set is the open
  // one its file replaced in memory as well. The mix text is the master's
  // and is not size-checked here.
  boost::asio::awaitable<Status> write_copy(Path folder, SetFile set, std::string mix,
                                            ProgramOverlay programs = {});

  // A change of a live set hosted here: the `programs` written into the
  // open set's folder, then its set.mix replaced with `mix`, under the
  // write lock; refused (conflict "the set was closed") unless the open set
  // is the one at `folder`. A write that fails puts back what was written
  // before it and is the result. Gives what the change replaced, for
  // restore_files when what follows the change (the record's save) fails.
  boost::asio::awaitable<Result<ReplacedFiles>> write_live_change(Path folder, ProgramOverlay programs,
                                                                  std::string mix);
  // Puts back what a change replaced; best effort.
  boost::asio::awaitable<void> restore_files(ReplacedFiles replaced);

  // Replaces the set.mix of the set at `folder`, open or not, under the
  // write lock (start-up brings a set.mix a crash left behind level with
  // its record so).
  boost::asio::awaitable<Status> write_mix_at(Path folder, std::string text);

  // From a thread outside the runtime (the file routes): `text` saved byte
  // for byte as the set.json of the set at `folder` (canonical) once it
  // reads as a set, and when that set is the open one its file replaced in
  // memory as well. Refused with the reader's message when it does not
  // read. `before`, when given, decides under the store's lock whether the
  // text is written at all (a save made over what its writer read; its
  // failure is the call's).
  Status save_set_text_blocking(const Path& folder, std::string_view text,
                                const std::function<Status()>& before = {});
  // The same for that set's set.mix (refused above the checker's program
  // size or when it is not UTF-8).
  Status save_mix_text_blocking(const Path& folder, std::string_view text,
                                const std::function<Status()>& before = {});

  // Empties the slot.
  boost::asio::awaitable<void> close();

 private:
  Path sets_folder_;
  async::RwLock<OpenSetSlot> slot_;
};

}  // namespace sorvani::live
