/*
 * Keeps a live session on disk as JSON documents in the set's live folder: the record for both
 * roles, peers for a master and a guest file for a guest. Each document has a store in LiveFiles,
 * whose format reads, checks and writes it. Both save_live_files overloads end in save_parts,
 * which measures the record, makes the folder, then writes the record before the peers. The guest
 * file is saved and read on its own.
 */
#include "lunvik/live_session/live_files.h"

#include "base/fs/fs.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live_session/live_session.h"

namespace sorvani::live_session {
namespace {

using Path = std::filesystem::path;

// Friends' digests and a guest's token: readable by the studio's user only.
constexpr mode_t kPrivateMode = 0600;

template <class T>
using LiveCheck = Status (*)(const T&);

template <class T>
fs::DocumentFormat<T> live_format(std::string_view name, bool private_file, LiveCheck<T> check = nullptr) {
  fs::DocumentFormat<T> format;
  format.name = std::string(name);
  // The check is captured by value because the format, kept by its store, outlives this call.
  format.read = [check](std::string_view bytes) -> Result<T> {
    json::ReadResult<T> value = read_json_text<T>(bytes);
    if (!value.ok()) return Error(value.error().text());
    // Runs only on a value that parsed, and its error fails the read just as bad JSON does.
    if (check) {
      if (Status checked = check(value.value()); !checked) return std::move(checked).error();
    }
    return std::move(value).value();
  };
  format.write = [](const T& value) { return write_json_pretty(value); };
  if (private_file) format.write_options.mode = kPrivateMode;
  return format;
}

// A failed save names the file below the home and what to do.
Status saved(const Path& home, const Path& file, fs::DocumentSave save) {
  // A DocumentSave that holds a value is a failure, the reverse of a Status, hence the test
  // without a negation.
  if (save) return fs::save_failure(home, file, Error(std::move(save->message)), fs::FileUse::write);
  return {};
}

Status made(const Path& home, const Path& folder) {
  Status created = fs::create_folders(folder);
  if (!created) return fs::save_failure(home, folder, std::move(created).error(), fs::FileUse::write);
  return created;
}

// A friend's name becomes who acted in the record every studio of the set
// shows: one read back is held to the rule it was invited under.
Status check_friend_names(const std::vector<Peer>& peers) {
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (Status named = live::check_player_name(peers[i].name); !named) {
      // Counted from 1 for the reader: a bad name at index 2 is reported as "friend 3".
      return Error("friend " + std::to_string(i + 1) + ": " + named.error().message);
    }
  }
  return ok_status();
}

// record.json, then a master's peers.json (`peers`; none for a guest).
Status save_parts(LiveFiles& files, const Path& home, std::string_view set, const RecordFile& record,
                  const std::vector<Peer>* peers, std::size_t most_record_bytes) {
  const std::string text = record_file_text(record);
  // The text measured here is the very text written below, and the test comes before the folder is
  // made, so a record past the limit changes nothing on disk.
  if (text.size() > most_record_bytes) return fail(ErrorKind::too_large, std::string(kRecordFull));
  const Path folder = live_folder(home, set);
  if (Status ready = made(home, folder); !ready) return ready;
  // Called with the folder in place and the old record not yet replaced; a record refused for its
  // size never gets this far.
  if (files.before_record_save) files.before_record_save();
  const Path record_file = folder / kRecordFileName;
  // A failed record write returns before peers.json is touched. The two writes are not one step:
  // when the second fails, the new record is already stored.
  if (Status written = saved(home, record_file, files.record.save_checked_text(record_file, text)); !written) {
    return written;
  }
  // A null list means a guest and leaves peers.json alone; a master with no friends passes an
  // empty list, which is written.
  if (!peers) return {};
  const Path peers_file = folder / kPeersFileName;
  return saved(home, peers_file, files.peers.save(peers_file, *peers));
}

}  // namespace

LiveFiles::LiveFiles()
    : record(live_format<RecordFile>(kRecordFileName, false)),
      peers(live_format<std::vector<Peer>>(kPeersFileName, true, check_friend_names)),
      guest(live_format<GuestFile>(kGuestFileName, true)) {}

void own_live_documents(fs::DocumentOwners& owners, std::shared_ptr<void> holder, LiveFiles& files) {
  const auto own = [&](std::string_view name, fs::TextDocumentStore& store) {
    // The pointer shares ownership of the holder but points at the store inside it, so the holder
    // must be what keeps `files` alive.
    owners.own(fs::DocumentRoot::home, {"sets", live::is_set_name, kLiveFolderName, name},
               std::shared_ptr<fs::TextDocumentStore>(holder, &store));
  };
  own(kRecordFileName, files.record);
  own(kPeersFileName, files.peers);
  own(kGuestFileName, files.guest);
}

Path live_folder(const Path& home, std::string_view set) {
  return home / "sets" / std::string(set) / std::string(kLiveFolderName);
}

std::string record_file_text(const RecordFile& record) { return write_json_pretty(record); }

// Sizes the entry by measuring real output, so the figure follows the writer's format. The name
// and time count by their printed length, so pass those the stop will carry.
std::size_t stop_entry_bytes(std::string_view by, std::int64_t at_ms) {
  // The same entry once and twice: the difference is what one more adds,
  // its separator and indentation included.
  RecordFile record;
  const Entry stop{1, std::string(by), at_ms, ActStop{at_ms}};
  record.entries = {stop};
  const std::size_t one = record_file_text(record).size();
  record.entries.push_back(stop);
  return record_file_text(record).size() - one;
}

namespace {

// What record.json holds of a session.
RecordFile record_file_of(const LiveSession& session) {
  return RecordFile{session.record.set, session.record.entries, session.hosting};
}

}  // namespace

// Copies what a save needs, so the files can be written later without reading the session again.
LiveFilesContent live_files_content(const LiveSession& session) {
  LiveFilesContent content{session.set, record_file_of(session), std::nullopt};
  if (!session.is_guest) content.peers = session.peers;
  return content;
}

Status save_live_files(LiveFiles& files, const Path& home, const LiveFilesContent& content,
                       std::size_t most_record_bytes) {
  // The pointer reaches into `content`, which outlives the call.
  return save_parts(files, home, content.set, content.record, content.peers ? &*content.peers : nullptr,
                    most_record_bytes);
}

// Saves straight from the session: the friends are borrowed, not copied, so the session must not
// change until this returns.
Status save_live_files(LiveFiles& files, const Path& home, const LiveSession& session,
                       std::size_t most_record_bytes) {
  const std::vector<Peer>* peers = session.is_guest ? nullptr : &session.peers;
  return save_parts(files, home, session.set, record_file_of(session), peers, most_record_bytes);
}

Status save_guest_file(LiveFiles& files, const Path& home, std::string_view set,
                       const GuestFile& guest) {
  const Path folder = live_folder(home, set);
  if (Status ready = made(home, folder); !ready) return ready;
  const Path file = folder / kGuestFileName;
  return saved(home, file, files.guest.save(file, guest));
}

// A failed load, such as one whose friend name is refused, comes back as an empty list; the record
// and guest readers below pass their errors on.
std::vector<Peer> read_peers_file(const LiveFiles& files, const Path& home, std::string_view set) {
  Result<std::vector<Peer>> peers = files.peers.load(live_folder(home, set) / kPeersFileName);
  if (!peers) return {};
  return std::move(*peers);
}

Result<RecordFile> read_record_file(const LiveFiles& files, const Path& home, std::string_view set) {
  return files.record.load(live_folder(home, set) / kRecordFileName);
}

Result<GuestFile> read_guest_file(const LiveFiles& files, const Path& home, std::string_view set) {
  return files.guest.load(live_folder(home, set) / kGuestFileName);
}

// Tells only whether the text can be read, not whether it parses: a guest file with broken JSON
// still marks the set as followed, and hosted_record refuses to host it.
bool guest_file_readable(const Path& set_folder) {
  return fs::read_own_text_file(set_folder / kLiveFolderName / kGuestFileName).ok();
}

}  // namespace sorvani::live_session
