#include "lunvik/live_session/live_files.h"

#include "base/fs/fs.h"
#include "lunvik/live/set_folder.h"
#include "lunvik/live_session/live_session.h"

namespace sorvani::live_session {
namespace {

using Path = std::filesystem::path;

// Friends' digests and a guest's token: readable by the studio's user only.
constexpr mode_t kPrivateMode = 0600;

template <class T>
fs::DocumentFormat<T> live_format(std::string_view name, bool private_file) {
  fs::DocumentFormat<T> format;
  format.name = std::string(name);
  format.read = [](std::string_view bytes) -> Result<T> {
    json::ReadResult<T> value = read_json_text<T>(bytes);
    if (!value.ok()) return Error(value.error().text());
    return std::move(value).value();
  };
  format.write = [](const T& value) { return write_json_pretty(value); };
  if (private_file) format.write_options.mode = kPrivateMode;
  return format;
}

// A failed save names the file below the home and what to do.
Status saved(const Path& home, const Path& file, fs::DocumentSave save) {
  if (save) return fs::save_failure(home, file, Error(std::move(save->message)), fs::FileUse::write);
  return {};
}

Status made(const Path& home, const Path& folder) {
  Status created = fs::create_folders(folder);
  if (!created) return fs::save_failure(home, folder, std::move(created).error(), fs::FileUse::write);
  return created;
}

}  // namespace

LiveFiles::LiveFiles()
    : record(live_format<Record>(kRecordFileName, false)),
      peers(live_format<std::vector<Peer>>(kPeersFileName, true)),
      guest(live_format<GuestFile>(kGuestFileName, true)) {}

void own_live_documents(fs::DocumentOwners& owners, std::shared_ptr<void> holder, LiveFiles& files) {
  const auto own = [&](std::string_view name, fs::TextDocumentStore& store) {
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

Status save_live_files(LiveFiles& files, const Path& home, const LiveSession& session) {
  const Path folder = live_folder(home, session.set);
  if (Status ready = made(home, folder); !ready) return ready;
  const Path record = folder / kRecordFileName;
  if (Status written = saved(home, record, files.record.save(record, session.record)); !written) {
    return written;
  }
  if (session.is_guest) return {};
  const Path peers = folder / kPeersFileName;
  return saved(home, peers, files.peers.save(peers, session.peers));
}

Status save_guest_file(LiveFiles& files, const Path& home, std::string_view set,
                       const GuestFile& guest) {
  const Path folder = live_folder(home, set);
  if (Status ready = made(home, folder); !ready) return ready;
  const Path file = folder / kGuestFileName;
  return saved(home, file, files.guest.save(file, guest));
}

std::vector<Peer> read_peers_file(const LiveFiles& files, const Path& home, std::string_view set) {
  Result<std::vector<Peer>> peers = files.peers.load(live_folder(home, set) / kPeersFileName);
  if (!peers) return {};
  return std::move(*peers);
}

Result<Record> read_record_file(const LiveFiles& files, const Path& home, std::string_view set) {
  return files.record.load(live_folder(home, set) / kRecordFileName);
}

Result<GuestFile> read_guest_file(const LiveFiles& files, const Path& home, std::string_view set) {
  return files.guest.load(live_folder(home, set) / kGuestFileName);
}

bool guest_file_readable(const Path& set_folder) {
  return fs::read_own_text_file(set_folder / kLiveFolderName / kGuestFileName).ok();
}

}  // namespace sorvani::live_session
