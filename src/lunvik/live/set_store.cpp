/*
 * Keeps the one open set in a slot behind a read/write lock and carries out the changes to it and
 * to its files. The SetStore methods take the write lock and pass the slot to a helper above,
 * which the awaitable and the blocking form of a method share, so both act alike. Opening loads
 * the set before it takes the lock. Where program files are locked too, the slot's lock is taken
 * first and theirs second; new code must keep that order, or two writers could wait for each other
 * forever.
 */
#include "lunvik/live/set_store.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/async/blocking.h"
#include "base/fs/fs.h"
#include "base/fs/program_files.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "lunvik/live/set_leftovers.h"
#include "lang/lexer/forms.h"

namespace sorvani::live {
namespace {

Error no_set_open() { return fail(ErrorKind::conflict, std::string(kNoSetOpen)); }

// The slot is assigned only after create_set succeeds, so a failure leaves the set that was open
// in place.
Result<SetFile> create_into(OpenSetSlot& slot, const Path& sets_folder, const std::string& name) {
  Result<OpenSet> made = create_set(sets_folder, name);
  if (!made) return std::move(made).error().or_kind(ErrorKind::internal);
  slot = std::move(made).value();
  return slot->set;
}

// Works without the slot, which is why callers can run it before they take the write lock.
Result<OpenSet> load_named(const Path& sets_folder, const std::string& name) {
  // The name reaches the file system only once it is a set name: a path
  // from a request or a remembered file never leads out of the sets folder.
  if (!is_set_name(name)) {
    return fail(ErrorKind::refused, name + ": a set's name is letters, digits, - and _");
  }
  // What a killed studio left in the folder goes first, with a line in
  // the log; a download of a guest's copy may be running, so those stay.
  const std::string swept = fs::swept_line(sets_folder / name, sweep_set_leftovers(sets_folder / name, false));
  if (!swept.empty()) log::get("sorvani_daemon::files")->info("{}", swept);
  Result<OpenSet> loaded = load_set_file(sets_folder / name);
  if (!loaded) return std::move(loaded).error().or_kind(ErrorKind::refused);
  return loaded;
}

// Replaces whatever set was open. The SetFile is returned as a copy, so the caller can use it
// after the lock is released.
Result<SetFile> open_into(OpenSetSlot& slot, OpenSet loaded) {
  slot = std::move(loaded);
  return slot->set;
}

Status add_into(OpenSetSlot& slot, SetTrack track, SharedAudio audio) {
  if (!slot) return no_set_open();
  Status added = add_set_track(*slot, std::move(track), std::move(audio));
  if (!added) return std::move(added).error().or_kind(ErrorKind::internal);
  return added;
}

Status add_into_folder(OpenSetSlot& slot, const Path& folder, SetTrack track, SharedAudio audio) {
  // The set may have been closed, or another opened, between the caller's choice of folder and its
  // turn at the lock. The paths are compared as written, without resolving links, so `folder` must
  // be spelled as the open set's own.
  if (!slot || slot->folder != folder) return fail(ErrorKind::conflict, "the set was closed");
  Status added = add_set_track(*slot, std::move(track), std::move(audio));
  if (!added) {
    Error refused = std::move(added).error();
    // Sets the kind outright, whatever add_set_track gave, where add_into goes through or_kind
    // with internal.
    refused.kind = ErrorKind::refused;
    return refused;
  }
  return added;
}

// Works in the order copy, disk, memory. The change edits a copy, so one that fails halfway
// through its edits leaves no trace in the open set.
Result<SetFile> change_into(OpenSetSlot& slot, const SetChange& change) {
  if (!slot) return no_set_open();
  SetFile changed = slot->set;
  if (Status held = change(changed); !held) return std::move(held).error().or_kind(ErrorKind::refused);
  // Saved from a copy of the open set, so a failed save leaves it as it was.
  OpenSet saving{slot->name, slot->folder, std::move(changed), slot->audio_cache};
  if (Status saved = write_set_json(saving); !saved) {
    return std::move(saved).error().or_kind(ErrorKind::internal);
  }
  // Must stand between the save and the assignment. Before the save, a failed write would already
  // have cost the tracks their cache files; after the assignment, old and new would be equal and
  // nothing would be dropped. With tracks A and B before and A after, B's audio goes.
  forget_tracks_gone(*slot, saving.set);
  slot->set = std::move(saving.set);
  return slot->set;
}

Status check_mix_text(std::string_view text) {
  // Size comes first, so an oversized text is refused without being scanned. A text of exactly the
  // limit passes.
  if (text.size() > lexer::kLargestProgramBytes) {
    return fail(ErrorKind::too_large, "a set's program is at most " +
                                          std::to_string(lexer::kLargestProgramBytes) + " bytes");
  }
  if (!text::is_valid_utf8(text)) return fail(ErrorKind::refused, "a set's program is UTF-8 text");
  return ok_status();
}

// Only the file changes: OpenSet holds no mix text, and a snapshot reads set.mix from disk each
// time.
Status write_mix_into(const OpenSetSlot& slot, std::string_view text) {
  if (!slot) return no_set_open();
  if (Status fits = check_mix_text(text); !fits) return fits;
  Status written = write_set_file(set_mix_path(slot->folder), text);
  if (!written) {
    return fs::save_failure(slot->folder, set_mix_path(slot->folder), std::move(written).error())
        .or_kind(ErrorKind::internal);
  }
  return written;
}

// A file in place that a change may have to put back is kept whole; one
// larger than this is nothing the studio wrote there.
constexpr std::uint64_t kKeptFileLimit = std::uint64_t{16} << 20;

// Goes backwards because one file can be listed twice. If a program held "old" and was written as
// "one" and then "two", the entries hold "old" and "one"; undoing from the end writes "one", then
// "old", while going forwards would end at "one". An entry without text stands for a file that was
// not there, so it is removed. A step that fails is passed over, and the others still run.
void put_back(const ReplacedFiles& replaced) {
  for (auto file = replaced.files.rbegin(); file != replaced.files.rend(); ++file) {
    if (file->second) {
      (void)fs::write_file_atomic(file->first, *file->second);
    } else {
      (void)fs::remove_file(file->first);
    }
  }
}

// Writes one file (temporary file, then rename), keeping what it held.
Status replace_file(const Path& target, std::string_view text, ReplacedFiles& replaced) {
  std::optional<std::string> previous;
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone counts as present and
  // is not recorded as "no file here".
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    Result<std::string> held = fs::read_file(target, kKeptFileLimit);
    if (!held) {
      // Gives up before anything is written: a file whose text could not be kept could not be put
      // back either.
      return fs::save_failure({}, target, fail("could not keep it to put it back: " + held.error().message),
                              fs::FileUse::write);
    }
    previous = std::move(*held);
  }
  Status written = fs::create_folders(target.parent_path());
  if (written) written = fs::write_file_atomic(target, text);
  if (!written) return fs::save_failure({}, target, std::move(written).error());
  // Recorded only once the write has succeeded, so put_back never touches a file this change did
  // not replace.
  replaced.files.emplace_back(target, std::move(previous));
  return ok_status();
}

// The programs, each by a name inside `folder` (links there followed, never
// out of it). The caller holds the program-file lock. A failure puts back
// what was written before it.
Result<ReplacedFiles> write_programs(const Path& folder, const ProgramOverlay& programs) {
  ReplacedFiles replaced;
  for (const auto& [name, text] : programs) {
    // Names are checked one at a time as the loop reaches them. If the third leads out of the
    // folder, the first two are already written, and put_back below undoes the second and then the
    // first.
    Result<Path> target = fs::confine(folder, name, fs::ConfineOptions{true});
    Status written = target ? replace_file(*target, text, replaced)
                            : Status(fail(ErrorKind::refused, name + " is not a file inside the set"));
    if (!written) {
      put_back(replaced);
      return std::move(written).error();
    }
  }
  return replaced;
}

Result<ReplacedFiles> write_live_files(const Path& folder, const ProgramOverlay& programs,
                                       std::string_view mix) {
  // Held over programs, mix and any undo, so no other holder of this lock writes in between.
  auto one_writer = fs::lock_program_files();
  Result<ReplacedFiles> replaced = write_programs(folder, programs);
  if (!replaced) return replaced;
  // The mix goes last, when the programs it may name are in place. If it fails, the programs are
  // put back here; a failure inside write_programs has already undone itself.
  if (Status written = replace_file(set_mix_path(folder), mix, *replaced); !written) {
    put_back(*replaced);
    return std::move(written).error();
  }
  return replaced;
}

Status write_copy_files(const Path& folder, const SetFile& set, std::string_view mix,
                        const ProgramOverlay& programs) {
  {
    // The inner block releases the program lock before set.json and set.mix are written. The
    // record of replaced files ends here too, so a later failure leaves the programs as written.
    auto one_writer = fs::lock_program_files();
    if (Result<ReplacedFiles> written = write_programs(folder, programs); !written) {
      return std::move(written).error();
    }
  }
  // This OpenSet only carries the name, folder and tracks to write_set_json, so it has no audio
  // cache.
  if (Status saved = write_set_json(OpenSet{set.name, folder, set, nullptr}); !saved) return saved;
  return write_set_file(set_mix_path(folder), mix);
}

// Whether the open set is the one in `folder` (canonical).
bool is_open_folder(const OpenSetSlot& slot, const Path& folder) {
  if (!slot) return false;
  // Resolves the open set's folder so that a path through a link still matches the canonical
  // `folder`. If it cannot be resolved, the answer is no.
  Result<Path> open = fs::real_path(slot->folder);
  return open && *open == folder;
}

// Test and assignment happen under the caller's one write lock, so a set opened meanwhile wins and
// `loaded` is dropped.
bool adopt_into(OpenSetSlot& slot, OpenSet loaded) {
  if (slot) return false;
  slot = std::move(loaded);
  return true;
}

}  // namespace

SetStore::SetStore(Path sets_folder) : sets_folder_(std::move(sets_folder)) {}

boost::asio::awaitable<SetReadGuard> SetStore::read() { co_return co_await slot_.read(); }

SetReadGuard SetStore::read_blocking() { return slot_.read_blocking(); }

// The awaitable forms take their arguments by value, since they may be suspended at the lock after
// the caller's own objects are gone. The blocking forms can take references.
boost::asio::awaitable<Result<SetFile>> SetStore::create(std::string name) {
  auto slot = co_await slot_.write();
  co_return create_into(*slot, sets_folder_, name);
}

Result<SetFile> SetStore::create_blocking(const std::string& name) {
  auto slot = slot_.write_blocking();
  return create_into(*slot, sets_folder_, name);
}

boost::asio::awaitable<Result<SetFile>> SetStore::open(std::string name) {
  // Loaded before the lock: readers of the set now open go on meanwhile.
  Result<OpenSet> loaded = load_named(sets_folder_, name);
  if (!loaded) co_return std::move(loaded).error();
  auto slot = co_await slot_.write();
  co_return open_into(*slot, std::move(loaded).value());
}

Result<SetFile> SetStore::open_blocking(const std::string& name) {
  Result<OpenSet> loaded = load_named(sets_folder_, name);
  if (!loaded) return std::move(loaded).error();
  auto slot = slot_.write_blocking();
  return open_into(*slot, std::move(loaded).value());
}

// The text is parsed before the lock is taken, so one that does not read is refused without making
// anyone wait. What goes to disk is the given text itself, not the parsed set written out again.
Status SetStore::save_set_text_blocking(const Path& folder, std::string_view text,
                                        const std::function<Status()>& before) {
  Result<SetFile> set = read_set_json(text);
  if (!set) return std::move(set).error();
  auto slot = slot_.write_blocking();
  // Runs under the write lock, right before the write, so what it finds about the open set still
  // holds when the file is replaced. Its failure stops the save with nothing written.
  if (before) {
    if (Status go = before(); !go) return go;
  }
  if (Status written = write_set_file(set_json_path(folder), text); !written) {
    return std::move(written).error().or_kind(ErrorKind::internal);
  }
  // `folder` need not be the open set's. When it is, memory follows the file, and only after the
  // write succeeded.
  if (is_open_folder(*slot, folder)) (*slot)->set = std::move(set).value();
  return ok_status();
}

Status SetStore::save_mix_text_blocking(const Path& folder, std::string_view text,
                                        const std::function<Status()>& before) {
  if (Status fits = check_mix_text(text); !fits) return fits;
  auto slot = slot_.write_blocking();
  // Taken after the slot's lock, as in write_live_files, and before `before` runs, so that call
  // sees the program files as they will be at the write.
  auto one_writer = fs::lock_program_files();
  if (before) {
    if (Status go = before(); !go) return go;
  }
  if (Status written = write_set_file(set_mix_path(folder), text); !written) {
    return std::move(written).error().or_kind(ErrorKind::internal);
  }
  return ok_status();
}

boost::asio::awaitable<bool> SetStore::adopt_if_empty(OpenSet loaded) {
  auto slot = co_await slot_.write();
  co_return adopt_into(*slot, std::move(loaded));
}

bool SetStore::adopt_if_empty_blocking(OpenSet loaded) {
  auto slot = slot_.write_blocking();
  return adopt_into(*slot, std::move(loaded));
}

boost::asio::awaitable<Status> SetStore::add_track(SetTrack track, SharedAudio audio) {
  auto slot = co_await slot_.write();
  co_return add_into(*slot, std::move(track), std::move(audio));
}

Status SetStore::add_track_blocking(SetTrack track, SharedAudio audio) {
  auto slot = slot_.write_blocking();
  return add_into(*slot, std::move(track), std::move(audio));
}

// For a track meant for one particular set: it is added only if the set in `folder` is still the
// open one, never to whichever set is open by then.
boost::asio::awaitable<Status> SetStore::add_track_to(Path folder, SetTrack track,
                                                      SharedAudio audio) {
  auto slot = co_await slot_.write();
  co_return add_into_folder(*slot, folder, std::move(track), std::move(audio));
}

boost::asio::awaitable<Result<SetFile>> SetStore::change(SetChange change) {
  auto slot = co_await slot_.write();
  co_return change_into(*slot, change);
}

Result<SetFile> SetStore::change_blocking(const SetChange& change) {
  auto slot = slot_.write_blocking();
  return change_into(*slot, change);
}

boost::asio::awaitable<Status> SetStore::write_mix(std::string text) {
  // The write lock: no render or snapshot reads set.mix while it changes.
  auto slot = co_await slot_.write();
  co_return write_mix_into(*slot, text);
}

boost::asio::awaitable<Status> SetStore::write_copy(Path folder, SetFile set, std::string mix,
                                                    ProgramOverlay programs) {
  auto slot = co_await slot_.write();
  // `folder` and `set` are copied into the work because both are needed again after it; `mix` and
  // `programs` are moved, as nothing below uses them.
  auto write = [folder, set, mix = std::move(mix), programs = std::move(programs)] {
    return write_copy_files(folder, set, mix, programs);
  };
  if (Status written = co_await async::spawn_blocking(std::move(write)); !written) co_return written;
  // A copy may go to a folder that is not open, and then only the files change. For the open set,
  // the tracks that are gone are dropped first, while the slot still holds the old list to compare
  // with.
  if (*slot && (*slot)->folder == folder) {
    forget_tracks_gone(**slot, set);
    (*slot)->set = std::move(set);
  }
  co_return ok_status();
}

boost::asio::awaitable<Result<ReplacedFiles>> SetStore::write_live_change(Path folder, ProgramOverlay programs,
                                                                          std::string mix) {
  auto slot = co_await slot_.write();
  // Checked under the lock and before `folder` is moved into the work below. The guard lives in
  // the coroutine, so the set can be neither closed nor swapped until the blocking write has
  // ended.
  if (!*slot || (*slot)->folder != folder) co_return fail(ErrorKind::conflict, "the set was closed");
  auto write = [folder = std::move(folder), programs = std::move(programs), mix = std::move(mix)] {
    return write_live_files(folder, programs, mix);
  };
  co_return co_await async::spawn_blocking(std::move(write));
}

// Undoes a write_live_change from the record it gave. It does not ask which set is open, so the
// files go back even if that set was closed since; the write lock only keeps readers out
// meanwhile.
boost::asio::awaitable<void> SetStore::restore_files(ReplacedFiles replaced) {
  auto slot = co_await slot_.write();
  auto restore = [replaced = std::move(replaced)] {
    auto one_writer = fs::lock_program_files();
    put_back(replaced);
    return ok_status();
  };
  (void)co_await async::spawn_blocking(std::move(restore));
}

// Writes the mix of any folder, open or not. The slot is locked but not looked at, so that no
// reader of the store meets set.mix during the change.
boost::asio::awaitable<Status> SetStore::write_mix_at(Path folder, std::string text) {
  auto slot = co_await slot_.write();
  auto write = [path = set_mix_path(folder), text = std::move(text)] { return fs::write_file_atomic(path, text); };
  co_return co_await async::spawn_blocking(std::move(write));
}

Status SetStore::write_mix_blocking(std::string_view text) {
  auto slot = slot_.write_blocking();
  return write_mix_into(*slot, text);
}

// Waits for the current readers to finish, then empties the slot. Files stay as they are, and
// audio that a render still holds lives on through its own shared pointer.
boost::asio::awaitable<void> SetStore::close() {
  auto slot = co_await slot_.write();
  slot->reset();
}

}  // namespace sorvani::live
