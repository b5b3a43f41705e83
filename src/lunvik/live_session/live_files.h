#pragma once
// The live files of a session, in the set's live/ folder:
//
//   record.json  the live record (master and guest)
//   peers.json   the master's friends (digests only), mode 0600
//   guest.json   a guest's link to its master (its token), mode 0600
//
// Each has one DocumentStore (temporary file, then rename), so a crash
// leaves the old file or the new, never a part. A save reports its
// failure: callers that change the session keep the old state in memory
// and answer 500 rather than telling a change the disk lacks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/fs/document_owners.h"
#include "base/fs/document_store.h"
#include "records/live_session.h"
#include "records/live_set.h"

namespace sorvani::live_session {

struct LiveSession;

inline constexpr std::string_view kLiveFolderName = "live";
inline constexpr std::string_view kRecordFileName = "record.json";
inline constexpr std::string_view kPeersFileName = "peers.json";
inline constexpr std::string_view kGuestFileName = "guest.json";

// The most a hosted set's record.json holds, counted in the bytes it
// stores. Hosting and proposals fill it up to kRecordRoomForActs short of
// that, the room kept for the master's own acts (plays, stops, the shared
// track lists); a play is taken only while its stop still fits after it.
inline constexpr std::size_t kMostRecordBytes = 8u << 20;
inline constexpr std::size_t kRecordRoomForActs = 64u << 10;
inline constexpr std::size_t kMostContentRecordBytes = kMostRecordBytes - kRecordRoomForActs;
// A save with no ceiling: a guest's copy (its master keeps the ceiling),
// or a change of the friends alone.
inline constexpr std::size_t kNoRecordCeiling = std::numeric_limits<std::size_t>::max();

struct LiveFiles {
  LiveFiles();
  LiveFiles(const LiveFiles&) = delete;
  LiveFiles& operator=(const LiveFiles&) = delete;

  fs::DocumentStore<RecordFile> record;
  fs::DocumentStore<std::vector<Peer>> peers;
  fs::DocumentStore<GuestFile> guest;
  // Called on the thread that saves, before record.json is written: tests
  // hold a save here.
  std::function<void()> before_record_save;
};

// Registers the three stores of `files` with the files they own in every
// set's live/ folder; the registry keeps `holder`, which holds `files`.
void own_live_documents(fs::DocumentOwners& owners, std::shared_ptr<void> holder, LiveFiles& files);

// <home>/sets/<set>/live; path arithmetic only.
std::filesystem::path live_folder(const std::filesystem::path& home, std::string_view set);

// record.json's text, byte for byte as its store writes it: what a
// record's size is counted on.
std::string record_file_text(const RecordFile& record);

// The bytes a stop entry by `by` at `at_ms` adds to a record's file: the
// room a play leaves after it.
std::size_t stop_entry_bytes(std::string_view by, std::int64_t at_ms);

// What a save writes, taken from a session: copies, so that the save may
// run while the session goes on being read.
struct LiveFilesContent {
  std::string set;
  RecordFile record;
  std::optional<std::vector<Peer>> peers;  // a master's; none for a guest
};
LiveFilesContent live_files_content(const LiveSession& session);

// Writes record.json and, for a master, peers.json of the session's set
// (making the folder). A record whose file would hold more than
// `most_record_bytes` is not written (too_large, "the set's record is full
// ..."), and neither file changes. The first failure is the result; a
// guest's old peers.json is left alone. Blocking file work: on the runtime,
// await live_session::save_session_files (service.h).
Status save_live_files(LiveFiles& files, const std::filesystem::path& home, const LiveSession& session,
                       std::size_t most_record_bytes = kNoRecordCeiling);
Status save_live_files(LiveFiles& files, const std::filesystem::path& home, const LiveFilesContent& content,
                       std::size_t most_record_bytes = kNoRecordCeiling);

// The refusal of a record that would pass its ceiling (too_large).
inline constexpr std::string_view kRecordFull =
    "the set's record is full (8 MB): end the set and host it again, which starts a new record from the "
    "set as it stands";

// Writes guest.json into <home>/sets/<set>/live (making the folder).
Status save_guest_file(LiveFiles& files, const std::filesystem::path& home, std::string_view set,
                       const GuestFile& guest);

// The friends peers.json keeps; empty when it is missing, unreadable or
// not a list of friends.
std::vector<Peer> read_peers_file(const LiveFiles& files, const std::filesystem::path& home,
                                  std::string_view set);

// record.json and guest.json as they read (the store's messages when not).
Result<RecordFile> read_record_file(const LiveFiles& files, const std::filesystem::path& home,
                                std::string_view set);
Result<GuestFile> read_guest_file(const LiveFiles& files, const std::filesystem::path& home,
                                  std::string_view set);

// Whether <set folder>/live/guest.json can be read as UTF-8 text (an
// empty file too): the set is then a guest's copy, which only its master
// hosts.
bool guest_file_readable(const std::filesystem::path& set_folder);

}  // namespace sorvani::live_session
