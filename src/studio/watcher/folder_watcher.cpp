#include "studio/watcher/folder_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/fs/fs.h"

namespace sorvani::watcher {

using Clock = std::chrono::steady_clock;
using Path = std::filesystem::path;

// ---- channel ---------------------------------------------------------------

void BatchChannel::send(WatchBatch batch) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(batch));
  }
  ready_.notify_one();
}

void BatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool BatchChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<WatchBatch> BatchChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  WatchBatch batch = std::move(queue_.front());
  queue_.pop_front();
  return batch;
}

std::optional<WatchBatch> BatchChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  WatchBatch batch = std::move(queue_.front());
  queue_.pop_front();
  return batch;
}

// ---- watcher ---------------------------------------------------------------

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;
constexpr uint32_t kFileMask =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Watched {
  Path path;
  bool is_file = false;  // a single file watched by itself
};

// What is known of one changed path until it is delivered.
struct Pending {
  EventKind kind = EventKind::Other;
  Clock::time_point last;
  bool writing = false;  // made or changed, not yet closed
};

}  // namespace

struct FolderWatcher::State {
  std::chrono::milliseconds debounce;
  std::shared_ptr<BatchChannel> channel;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  std::mutex mutex;  // guards `watched` and `errors`, shared with watch()
  std::unordered_map<int, Watched> watched;
  std::vector<std::string> errors;

  std::map<Path, Pending> pending;  // the thread's own

  ~State() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Adds a watch on `folder` and the folders below it. With `report_files`
  // (a folder that appeared while watching) the files already inside are
  // noted as made, since they may have come before the watch.
  Status watch_tree(const Path& folder, bool report_files, uint32_t mask = kFolderMask) {
    {
      // Held across the add so that no event of the new watch is read
      // before its folder is known.
      std::lock_guard lock(mutex);
      int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask);
      if (wd < 0) return fs::os_error(errno);
      watched[wd] = Watched{folder, false};
    }
    Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(folder);
    if (!entries) return ok_status();
    for (const fs::FolderEntry& entry : *entries) {
      struct stat info {};
      if (::lstat(entry.path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        if (report_files) note(entry.path, EventKind::Create, false);
        if (Status sub = watch_tree(entry.path, report_files); !sub) {
          std::lock_guard lock(mutex);
          errors.push_back("cannot watch " + entry.path.string() + ": " + sub.error().message);
        }
      } else if (report_files) {
        note(entry.path, EventKind::Create, false);
      }
    }
    return ok_status();
  }

  // Drops the watches of `folder` and everything below it (it moved away).
  void unwatch_tree(const Path& folder) {
    const std::string prefix = folder.string() + "/";
    std::lock_guard lock(mutex);
    for (auto it = watched.begin(); it != watched.end();) {
      const std::string& path = it->second.path.native();
      if (path == folder.native() || path.compare(0, prefix.size(), prefix) == 0) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watched.erase(it);
      } else {
        ++it;
      }
    }
  }

  void note(const Path& path, EventKind kind, std::optional<bool> writing) {
    Pending& entry = pending[path];
    bool fresh = entry.last == Clock::time_point{};
    entry.kind = kind;
    entry.last = Clock::now();
    if (writing)
      entry.writing = *writing;
    else if (fresh)
      entry.writing = false;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      std::lock_guard lock(mutex);
      errors.push_back("too many changes at once; some were missed");
      return;
    }
    Watched where;
    {
      std::lock_guard lock(mutex);
      auto found = watched.find(event.wd);
      if (found == watched.end()) return;
      if (event.mask & IN_IGNORED) {
        watched.erase(found);
        return;
      }
      where = found->second;
    }
    const uint32_t mask = event.mask;
    if (where.is_file) {
      if (mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        note(where.path, EventKind::Remove, false);
      else if (mask & IN_MODIFY)
        note(where.path, EventKind::Modify, true);
      else if (mask & IN_CLOSE_WRITE)
        note(where.path, EventKind::Modify, false);
      else if (mask & IN_ATTRIB)
        note(where.path, EventKind::Modify, std::nullopt);
      return;
    }
    if (event.len == 0) return;  // about the watched folder itself
    const Path path = where.path / event.name;
    if (mask & IN_ISDIR) {
      if (mask & (IN_CREATE | IN_MOVED_TO)) {
        note(path, mask & IN_CREATE ? EventKind::Create : EventKind::Rename, false);
        if (Status added = watch_tree(path, true); !added) {
          std::lock_guard lock(mutex);
          errors.push_back("cannot watch " + path.string() + ": " + added.error().message);
        }
      } else if (mask & IN_MOVED_FROM) {
        unwatch_tree(path);
        note(path, EventKind::Rename, false);
      } else if (mask & IN_DELETE) {
        note(path, EventKind::Remove, false);
      } else if (mask & IN_ATTRIB) {
        note(path, EventKind::Modify, std::nullopt);
      }
      return;
    }
    if (mask & IN_CREATE)
      note(path, EventKind::Create, true);
    else if (mask & IN_MODIFY)
      note(path, EventKind::Modify, true);
    else if (mask & IN_CLOSE_WRITE)
      note(path, EventKind::Modify, false);
    else if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
      note(path, EventKind::Rename, false);
    else if (mask & IN_DELETE)
      note(path, EventKind::Remove, false);
    else if (mask & IN_ATTRIB)
      note(path, EventKind::Modify, std::nullopt);
  }

  void read_events() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: drained
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        handle(*event);
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  // Delivers the errors noted so far as a batch of their own.
  void deliver_errors() {
    std::vector<std::string> failed;
    {
      std::lock_guard lock(mutex);
      failed.swap(errors);
    }
    if (!failed.empty()) channel->send(WatchBatch{{}, std::move(failed)});
  }

  // Delivers the paths that have been quiet long enough, oldest first, then
  // any errors as a batch of their own.
  void deliver_due() {
    const Clock::time_point now = Clock::now();
    std::vector<WatchEvent> due;
    for (auto it = pending.begin(); it != pending.end();) {
      const auto quiet = now - it->second.last;
      const bool ready = it->second.writing ? quiet >= 4 * debounce : quiet >= debounce;
      if (ready) {
        due.push_back(WatchEvent{it->second.kind, {it->first}, it->second.last});
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      std::stable_sort(due.begin(), due.end(),
                       [](const WatchEvent& a, const WatchEvent& b) { return a.time < b.time; });
      channel->send(WatchBatch{std::move(due), {}});
    }
    deliver_errors();
  }

  void run() {
    const auto interval = std::max(debounce / 4, std::chrono::milliseconds(1));
    Clock::time_point next_check = Clock::now() + interval;
    for (;;) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_check - Clock::now());
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(wait.count(), 0) + 1));
      if (ready < 0 && errno != EINTR) {
        std::lock_guard lock(mutex);
        errors.push_back("cannot wait for changes: " + fs::os_error_text(errno));
        break;
      }
      if (ready > 0 && (fds[1].revents & POLLIN)) break;
      if (ready > 0 && (fds[0].revents & POLLIN)) read_events();
      if (Clock::now() >= next_check) {
        deliver_due();
        next_check = Clock::now() + interval;
      }
    }
    deliver_errors();
    // Whether asked to stop or broken off, the receiver learns that nothing
    // more will come.
    channel->close();
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(
    std::chrono::milliseconds debounce, std::shared_ptr<BatchChannel> channel) {
  auto state = std::make_unique<State>();
  state->debounce = debounce;
  state->channel = std::move(channel);
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return fs::os_error(errno);
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) return fs::os_error(errno);
  State* running = state.get();
  try {
    state->thread = std::thread([running] { running->run(); });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(state)));
}

Status FolderWatcher::watch(const std::filesystem::path& path) {
  std::error_code ignored;
  const Path absolute = path.is_absolute() ? path : std::filesystem::current_path(ignored) / path;
  const bool is_file = fs::is_file(absolute);
  if (!is_file && !fs::is_folder(absolute)) {
    return fail("Input watch path is neither a file nor a directory.");
  }
  if (is_file) {
    std::lock_guard lock(state_->mutex);
    int wd = ::inotify_add_watch(state_->inotify_fd, absolute.c_str(), kFileMask);
    if (wd < 0) return fs::os_error(errno);
    state_->watched[wd] = Watched{absolute, true};
    return ok_status();
  }
  // The root itself is followed when it is a link; IN_DONT_FOLLOW only keeps
  // links below it from leading out of the tree.
  return state_->watch_tree(absolute, false, kFolderMask & ~IN_DONT_FOLLOW);
}

FolderWatcher::~FolderWatcher() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(state_->wake_fd, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  state_->channel->close();
}

}  // namespace sorvani::watcher
