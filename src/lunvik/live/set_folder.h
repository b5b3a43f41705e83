#pragma once
// A live set on disk and in memory. A set is a folder of its own under the
// studio's sets folder, named like the set:
//
//   set.json   the SetFile: the set's name, sample rate and tracks (pretty
//              JSON, two-space indent, no newline after the last brace)
//   set.mix    the set's program in the mix language
//   bounces/   renders of the set
//   .cache/audio/<hash>.f32
//              each track's decoded audio (daw/audio/cached_audio.h),
//              named by the track's hash
//
// The open set (OpenSet) holds set.json as it stands and its tracks' decoded
// audio, shared by reference: each track's file is decoded once into its
// cache file, which every render, peak and mixer run reads. The samples live
// in those files, never in the studio's memory, so the studio stays the
// same size however long or many the tracks are. A track that leaves the
// set takes its cache file with it; files of no track are removed when the
// set is loaded.
//
// The functions here are the steps; SetStore (set_store.h) is the one owner
// that calls the writing ones for the studio. Changing functions need the
// caller's exclusive hold of the set, the others a shared one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "daw/audio/cached_audio.h"
#include "lang/mix/checker.h"
#include "records/live_set.h"

namespace sorvani::live {

using Path = std::filesystem::path;

// Decoded audio as the cache hands it out: interleaved stereo floats at the
// track's own rate, read from its cache file, never changed by the studio once made,
// valid as long as a holder keeps it (after the set is closed, the entry
// replaced or the file removed too).
using SharedAudio = std::shared_ptr<const audio::CachedAudio>;

// The decoded audio of a set's tracks by track hash. Its mutex is held only
// to look up or put one entry, never while decoding or writing files.
class AudioCache {
 public:
  // The entry for `hash`; null when there is none.
  SharedAudio find(std::string_view hash) const;
  // Puts `audio` under `hash`, replacing what was there; gives what was.
  SharedAudio put(const std::string& hash, SharedAudio audio);
  // Drops the entry (or puts back `previous` when it is not null).
  void restore(const std::string& hash, SharedAudio previous);
  // Drops the entry.
  void drop(const std::string& hash) { restore(hash, nullptr); }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SharedAudio> entries_;
};

struct OpenSet {
  std::string name;  // as set.json stores it
  Path folder;       // where it was loaded from or created
  SetFile set;       // set.json as it stands in memory (and on disk)
  // Starts empty; a track that leaves the set leaves it. Copies of an
  // OpenSet share it: the entries are equal whoever decoded them.
  std::shared_ptr<AudioCache> audio_cache = std::make_shared<AudioCache>();
};

// Where the set at `folder` keeps its tracks' decoded audio, and the file
// of the track with `hash` there. A hash that is not 64 lowercase hex digits
// (set.json is a file a producer can edit) names its file by the SHA-256 of
// its text, so no hash ever becomes a path of its own.
Path track_cache_folder(const Path& folder);
// The set's track cache folder made a real folder beneath the set (a link
// under its name replaced), as fs::own_folder resolves it.
Result<Path> own_track_cache_folder(const Path& folder, fs::WhenMissing missing = fs::WhenMissing::make);
Path track_cache_file(const Path& folder, std::string_view hash);

// Drops the decoded audio of tracks that `before` holds and `after` does
// not, from the cache and from disk (a render still holding one keeps its
// open file to the end).
void forget_tracks_gone(const OpenSet& before, const SetFile& after);

// Removes from the set's cache folder what no track of the set names: cache
// files of tracks gone while the studio was away, and the temporary files
// of decodes cut short. Gives the files removed.
std::vector<Path> sweep_track_cache(const OpenSet& open);

// A new set's sample rate.
inline constexpr std::uint32_t kNewSetSampleRate = 44100;
// The sample rates a set may state; set.json is a file a producer can edit.
inline constexpr std::uint32_t kHighestSetSampleRate = 768000;

// Whether `name` may name a set: 1 to 64 ASCII letters, digits, - and _.
// Set names become folder names, so nothing else passes.
bool is_set_name(std::string_view name);

// Creates the set's folder with bounces/, set.json and set.mix. A folder
// that holds no set.json (a set.mix alone, say) is reused, and a set.mix
// already there is kept. Fails with "{name}: a set's name is letters,
// digits, - and _", "there is already a set {name}", or the system's
// message (what was made stays).
Result<OpenSet> create_set(const Path& sets_folder, std::string_view name);

// Reads the folder's set.json and sweeps its track cache. Fails with
// "{path}: {message}" when it cannot be read and "set.json: {message}"
// (ErrorKind::refused) when it does not read as a set (a sample rate of 0
// or above kHighestSetSampleRate included). The tracks' files need not
// exist.
Result<OpenSet> load_set_file(const Path& folder);

// The set a set.json text holds, checked as load_set_file checks it:
// "set.json: {message}" (ErrorKind::refused) when it does not read.
Result<SetFile> read_set_json(std::string_view text);

// Writes one of the set's files (temporary file, then rename); a failure
// names the file ("set.mix: ...") and what to do (fs::save_failure_text).
Status write_set_file(const Path& file, std::string_view text);

// Saves the open set's `set` as set.json (temporary file, then rename).
Status write_set_json(const OpenSet& open);

// The names of the folders below `sets_folder` that hold a set.json file
// (links followed), valid UTF-8, sorted by their bytes. Never fails: an
// unlistable folder has no sets.
std::vector<std::string> list_sets(const Path& sets_folder);
// The step list_sets takes for each entry: its set name, or none.
std::optional<std::string> next_set_folder(const fs::FolderEntry& entry);

Path set_json_path(const Path& folder);
Path set_mix_path(const Path& folder);
// The folder's set.mix as text; the empty text when it is missing,
// unreadable or not UTF-8.
std::string read_set_mix(const Path& folder);

// Appends the track and caches its audio, then saves set.json. A track
// whose hash the set has already is refused with "the set already has this
// file, as {name}". When the save fails, memory and cache are put back as
// they were, so the open set never holds what set.json lacks.
Status add_set_track(OpenSet& open, SetTrack track, SharedAudio audio);

// The track's decoded audio: from the cache, else from its cache file when
// that was decoded from the track's file as it stands (same size and time)
// and that no other program has cut short since,
// else decoded now into a new cache file (without the cache's lock). Fails
// with the decoder's message, or the system's when the cache file cannot
// be written. Long work.
Result<SharedAudio> cached_track_audio(const OpenSet& open, const SetTrack& track);

// The keltra programs a mix text names, loaded from files inside `folder`
// (a copy of the path is kept), for the mix checker.
mix::KeltraLoader set_keltra_loader(Path folder);

// The mix checker's verdict on `text` against the set's tracks, its sample
// rate and its folder's keltra programs: the report, and the plan when the
// text checks.
mix::SetCheck check_set_folder(const OpenSet& open, std::string_view text);

// Program files that stand in for the folder's own while a proposal is
// judged, as (name inside the set's folder, text): a proposal's programs
// take part in the check before anything of it is written.
using ProgramOverlay = std::vector<std::pair<std::string, std::string>>;

// check_set_folder, with a program the overlay names read from the overlay
// (the last one of a name) and every other one from the folder.
mix::SetCheck check_set_folder(const OpenSet& open, std::string_view text,
                               const ProgramOverlay& overlay);

// The last component of a track's path, as the checker matches decks to it.
using mix::file_name_string;

}  // namespace sorvani::live
