#pragma once
// The live session of a studio: at most one at a time, either as the
// master of a set it hosts or as a guest following a master's set. The
// studio keeps it in LiveState (live_state.h) behind the live lock; every
// live route, the peer routes a master serves, the guest's tasks and the
// set routes meet in it.
//
// The play clock and the tracks shared with guests are never fields of
// their own: both follow from the record (record_clock, the newest tracks
// act).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "base/error/error.h"
#include "records/live_session.h"
#include "records/live_set.h"

namespace sorvani::live_session {

using Path = std::filesystem::path;

// A task owned by a session: aborted when it is dropped (a handle let go
// otherwise leaves its task running). Move-only.
class OwnedTask {
 public:
  OwnedTask() = default;
  explicit OwnedTask(async::TaskHandle handle) : handle_(std::move(handle)) {}
  OwnedTask(OwnedTask&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
  OwnedTask& operator=(OwnedTask&& other) noexcept {
    if (this != &other) {
      abort();
      handle_ = std::exchange(other.handle_, std::nullopt);
    }
    return *this;
  }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
  ~OwnedTask() { abort(); }

  bool has_task() const { return handle_.has_value(); }
  const async::TaskHandle* handle() const { return handle_ ? &*handle_ : nullptr; }
  void abort() {
    if (handle_) handle_->abort();
    handle_.reset();
  }

 private:
  std::optional<async::TaskHandle> handle_;
};

struct LiveSession {
  std::string set;         // the local set folder's name
  std::string master_set;  // the set's name at the master (a master: `set` again)
  std::string me;          // this studio's player name
  Record record;
  // The hosting the record belongs to: a master's own code, or the one a
  // guest joined (kept in record.json); a guest's proposals name it. None
  // for a copy joined before hostings had one.
  std::optional<std::string> hosting;
  std::vector<Peer> peers;  // a master's friends; a guest's is empty
  std::string status;       // one line the browser shows
  std::vector<OwnedTask> tasks;  // a guest's record watcher and clock sync
  std::optional<std::string> addr;    // a master's invite address (tailnet address or endpoint id)
  std::optional<std::string> master;  // a guest's master, as the invite named it
  std::optional<std::string> token;   // a guest's bearer token from its master
  OwnedTask server;                   // a master's tailnet server; none over the peer transport
  std::int64_t offset_ms = 0;  // master's wall clock minus ours (a guest's estimate)
  std::int64_t rtt_ms = 0;     // round trip of the measurement behind offset_ms
  // Counts the clock measurements' sessions: a result measured for an
  // earlier session never lands in a later one.
  std::uint64_t generation = 0;
  bool is_guest = false;
  // A guest whose master started the set again: why its proposals are
  // refused (the status it showed), until the producer leaves and joins
  // again. Its copy belongs to the earlier record, so nothing proposed
  // from it would show in it.
  std::optional<std::string> left_behind;

  LiveSession() = default;
  LiveSession(LiveSession&&) noexcept = default;
  LiveSession& operator=(LiveSession&&) noexcept;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  // The server and every task are aborted before the fields go.
  ~LiveSession();
};

// A guest's master and token, copied, when both are known; none for a
// master's session.
struct GuestLink {
  std::string master;
  std::string token;
};
std::optional<GuestLink> guest_link(const LiveSession& session);

// The folder name of a guest's copy of a master's set: "<set>-from-<tag>",
// the tag being the first 8 characters of the master's endpoint id when the
// address is one, else the address itself, every character but ASCII
// letters and digits made "-"; cut to 64 bytes, trailing "-" removed. Empty
// when nothing is left (a set name of dashes only): the caller refuses.
std::string guest_set_folder_name(std::string_view master_set, std::string_view master_address);

// A program file of a set: its path inside the set folder ("/"-separated)
// and its text.
struct ProgramFile {
  std::string name;
  std::string text;
};

// The keltra programs (*.klx) of a set folder, outside its live/, tracks/
// and bounces/ folders, sorted by name then text. Unreadable entries and
// files that are not UTF-8 are left out. Blocking file work.
std::vector<ProgramFile> set_program_files(const Path& set_folder);

}  // namespace sorvani::live_session
