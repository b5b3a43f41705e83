#pragma once
// The one owner of runtime.json and its journal: the runtime graph behind
// its lock, read from <root>/.sorvani/runtime.json (with the journal folded
// in) when the store opens and saved after every change.
//
// Saves never hold the graph's lock while they write: the store's saver
// thread copies what grew under the lock and writes it outside. A save
// appends one journal line holding what the graph gained, so it costs what
// the change added, not the whole history; once the journal has grown as
// large as the record (and when the store opens, is flushed or closes)
// the saver writes runtime.json whole (temporary file and rename) and
// starts the journal afresh. Changes that come faster than the disk are
// folded into one save. A change returns only once a save that covers it
// has finished, so a recorder that answers or publishes afterwards never
// tells a browser about a recording the record does not hold yet. A record
// that does not read, or a journal that is not its record's, is moved
// aside with a log line, never overwritten unread.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/mutex.h"
#include "base/async/watch.h"
#include "base/error/error.h"
#include "graph/runtime_graph.h"
#include "graph/runtime_record.h"

namespace sorvani::graph {

struct RuntimeStoreOptions {
  // runtime.json lives in <root>/.sorvani; none keeps the graph in memory
  // only (tests, tools).
  std::optional<std::filesystem::path> root;
  // The journal is written into runtime.json once it holds as much as the
  // record does and at least this much (tests try a small one).
  std::uint64_t smallest_journal = 1 << 20;
};

class RuntimeStore {
 public:
  // Loads the record when there is one (moving an unreadable one aside) and
  // starts the saver.
  static std::shared_ptr<RuntimeStore> open(RuntimeStoreOptions options);

  ~RuntimeStore();  // saves what is pending, then stops the saver
  RuntimeStore(const RuntimeStore&) = delete;
  RuntimeStore& operator=(const RuntimeStore&) = delete;

  // Runs `change` on the graph under its lock, takes the deltas it raised,
  // and waits (outside the lock) until a save that covers the change has
  // finished, whether it wrote the record or failed and logged why. Gives
  // the deltas, for the browsers.
  boost::asio::awaitable<std::vector<GraphDelta>> change(
      std::function<void(RuntimeGraph&)> change);

  // Runs `look` on the graph under its lock; it must not keep references.
  boost::asio::awaitable<void> read(std::function<void(const RuntimeGraph&)> look);

  // The same two for threads outside the runtime (blocking jobs).
  std::vector<GraphDelta> change_blocking(std::function<void(RuntimeGraph&)> change);
  void read_blocking(std::function<void(const RuntimeGraph&)> look);

  // Blocks until every change made so far is on disk (or its save failed),
  // in runtime.json itself, written whole; the outcome of the newest save.
  // Not for runtime workers.
  Status flush();

  // Where the record lives; none for an in-memory store.
  const std::optional<std::filesystem::path>& record_file() const { return file_; }

  // What the record gave at open: its node count (0 without a record) and
  // the count of executed nodes (none without a record).
  std::size_t restored_nodes() const { return restored_nodes_; }
  std::optional<std::size_t> restored_executed() const { return restored_executed_; }

 private:
  RuntimeStore(RuntimeStoreOptions options, LoadedRecord loaded);
  // The number of this change, for waiting on its save.
  std::uint64_t mark_changed();
  boost::asio::awaitable<void> saved(std::uint64_t generation);
  void saved_blocking(std::uint64_t generation);
  void save_loop();
  // The saver's two ways to save: a journal line, or runtime.json whole
  // with the journal let go. `whole` tells which one ran.
  Status append_growth(bool& whole);
  Status write_whole();
  bool journal_is_due() const;
  // Under save_mutex_: the changes up to `generation` are on disk (or
  // their save failed), in runtime.json itself when `whole`.
  void tell_saved(std::uint64_t generation, bool whole, Status saved);

  std::optional<std::filesystem::path> file_;
  std::optional<std::filesystem::path> journal_file_;
  // The saver's own.
  RecordText record_text_;
  RecordJournal journal_;
  std::uint64_t smallest_journal_ = 0;
  std::uint64_t journal_bytes_ = 0;  // appended since the last whole write
  std::uint64_t record_bytes_ = 0;   // of that write
  std::size_t restored_nodes_ = 0;
  std::optional<std::size_t> restored_executed_;
  async::Mutex<RuntimeGraph> graph_;

  std::mutex save_mutex_;
  std::condition_variable save_wake_;
  std::condition_variable saved_;
  std::uint64_t changed_ = 0;  // changes made
  std::uint64_t saved_generation_ = 0;  // changes on disk (or failed)
  std::uint64_t whole_asked_ = 0;       // changes a whole write must cover
  std::uint64_t whole_generation_ = 0;  // changes the last whole write covered
  Status last_save_;
  bool stopping_ = false;
  // The newest generation on disk (or failed), for changes made in
  // coroutines: they wait on it without holding a thread.
  async::WatchSender<std::uint64_t> saved_watch_;
  std::thread saver_;
};

}  // namespace sorvani::graph
