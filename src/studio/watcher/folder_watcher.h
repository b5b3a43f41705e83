#pragma once
// A recursive folder watcher on inotify that debounces what it sees: each
// changed path is delivered once it has been quiet for the debounce time, in
// batches, through an unbounded channel with one receiver.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"

namespace sorvani::watcher {

enum class EventKind { Create, Modify, Rename, Remove, Other };

struct WatchEvent {
  EventKind kind = EventKind::Other;           // the last kind seen for the path
  std::vector<std::filesystem::path> paths;    // full paths
  std::chrono::steady_clock::time_point time;  // the last change
};

// Either events or errors, never both.
struct WatchBatch {
  std::vector<WatchEvent> events;
  std::vector<std::string> errors;
};

// Unbounded queue from the watcher to one receiver. Closing it tells the
// receiver that nothing more will come, once the queued batches are taken.
class BatchChannel {
 public:
  void send(WatchBatch batch);  // ignored once closed
  void close();
  bool closed() const;
  // Blocks for the next batch; nothing once the channel is closed and empty.
  std::optional<WatchBatch> receive();
  // The same, giving up after `timeout` (nothing then, too).
  std::optional<WatchBatch> receive_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WatchBatch> queue_;
  bool closed_ = false;
};

// How long a path must be quiet before it is delivered, when nothing else is
// asked for.
inline constexpr std::chrono::milliseconds kDefaultDebounce{2000};

class FolderWatcher {
 public:
  // Starts the watcher's thread, delivering into `channel`; pending changes
  // are checked every quarter of `debounce`. A file still being written (made
  // or changed but not yet closed) waits for its close, or for four times the
  // debounce time of quiet, so a copy is delivered once, complete.
  static Result<std::unique_ptr<FolderWatcher>> create(std::chrono::milliseconds debounce,
                                                       std::shared_ptr<BatchChannel> channel);

  // Watches `path` and every folder below it, folders made later included; a
  // file is watched by itself. A relative path is taken against the current
  // folder. Returns once the watch is in place or has failed.
  Status watch(const std::filesystem::path& path);

  // Stops the thread, then closes the channel.
  ~FolderWatcher();

  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  struct State;

 private:
  explicit FolderWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvani::watcher
