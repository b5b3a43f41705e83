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

#include <memory>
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

struct LiveFiles {
  LiveFiles();
  LiveFiles(const LiveFiles&) = delete;
  LiveFiles& operator=(const LiveFiles&) = delete;

  fs::DocumentStore<Record> record;
  fs::DocumentStore<std::vector<Peer>> peers;
  fs::DocumentStore<GuestFile> guest;
};

// Registers the three stores of `files` with the files they own in every
// set's live/ folder; the registry keeps `holder`, which holds `files`.
void own_live_documents(fs::DocumentOwners& owners, std::shared_ptr<void> holder, LiveFiles& files);

// <home>/sets/<set>/live; path arithmetic only.
std::filesystem::path live_folder(const std::filesystem::path& home, std::string_view set);

// Writes record.json and, for a master, peers.json of the session's set
// (making the folder). The first failure is the result; a guest's old
// peers.json is left alone.
Status save_live_files(LiveFiles& files, const std::filesystem::path& home,
                       const LiveSession& session);

// Writes guest.json into <home>/sets/<set>/live (making the folder).
Status save_guest_file(LiveFiles& files, const std::filesystem::path& home, std::string_view set,
                       const GuestFile& guest);

// The friends peers.json keeps; empty when it is missing, unreadable or
// not a list of friends.
std::vector<Peer> read_peers_file(const LiveFiles& files, const std::filesystem::path& home,
                                  std::string_view set);

// record.json and guest.json as they read (the store's messages when not).
Result<Record> read_record_file(const LiveFiles& files, const std::filesystem::path& home,
                                std::string_view set);
Result<GuestFile> read_guest_file(const LiveFiles& files, const std::filesystem::path& home,
                                  std::string_view set);

// Whether <set folder>/live/guest.json can be read as UTF-8 text (an
// empty file too): the set is then a guest's copy, which only its master
// hosts.
bool guest_file_readable(const std::filesystem::path& set_folder);

}  // namespace sorvani::live_session
