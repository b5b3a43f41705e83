#include "graph/runtime_store.h"

#include <utility>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "graph/runtime_record.h"

namespace sorvani::graph {
namespace {

using boost::asio::awaitable;

RuntimeGraph graph_of(std::optional<RuntimeSnapshot> record) {
  if (!record) return {};
  return restore_runtime_graph(std::move(*record));
}

}  // namespace

std::shared_ptr<RuntimeStore> RuntimeStore::open(RuntimeStoreOptions options) {
  std::optional<std::filesystem::path> file;
  std::optional<RuntimeSnapshot> record;
  if (options.root) {
    file = runtime_record_file(*options.root);
    record = load_runtime_snapshot(*options.root);
  }
  return std::shared_ptr<RuntimeStore>(new RuntimeStore(std::move(file), std::move(record)));
}

RuntimeStore::RuntimeStore(std::optional<std::filesystem::path> file,
                           std::optional<RuntimeSnapshot> record)
    : file_(std::move(file)),
      restored_nodes_(record ? record->nodes.size() : 0),
      restored_executed_(record ? std::optional<std::size_t>(record->executed.size())
                                : std::nullopt),
      graph_(graph_of(std::move(record))),
      saved_watch_(async::make_watch<std::uint64_t>(0).first) {
  if (file_) saver_ = std::thread([this] { save_loop(); });
}

RuntimeStore::~RuntimeStore() {
  {
    std::lock_guard lock(save_mutex_);
    stopping_ = true;
  }
  save_wake_.notify_all();
  if (saver_.joinable()) saver_.join();
}

awaitable<std::vector<GraphDelta>> RuntimeStore::change(
    std::function<void(RuntimeGraph&)> change) {
  std::vector<GraphDelta> deltas;
  {
    auto graph = co_await graph_.lock();
    change(*graph);
    deltas = take_pending_deltas(*graph);
  }
  const std::uint64_t generation = mark_changed();
  co_await saved(generation);
  co_return deltas;
}

awaitable<void> RuntimeStore::read(std::function<void(const RuntimeGraph&)> look) {
  auto graph = co_await graph_.lock();
  look(*graph);
}

std::vector<GraphDelta> RuntimeStore::change_blocking(std::function<void(RuntimeGraph&)> change) {
  std::vector<GraphDelta> deltas;
  {
    auto graph = graph_.lock_blocking();
    change(*graph);
    deltas = take_pending_deltas(*graph);
  }
  saved_blocking(mark_changed());
  return deltas;
}

void RuntimeStore::read_blocking(std::function<void(const RuntimeGraph&)> look) {
  auto graph = graph_.lock_blocking();
  look(*graph);
}

std::uint64_t RuntimeStore::mark_changed() {
  std::uint64_t generation;
  {
    std::lock_guard lock(save_mutex_);
    generation = ++changed_;
  }
  save_wake_.notify_one();
  return generation;
}

awaitable<void> RuntimeStore::saved(std::uint64_t generation) {
  if (!file_) co_return;
  // Subscribed before looking, so a save that ends in between is seen.
  auto receiver = saved_watch_.subscribe();
  while (receiver.borrow_and_update() < generation) {
    if (!co_await receiver.changed()) co_return;
  }
}

void RuntimeStore::saved_blocking(std::uint64_t generation) {
  if (!file_) return;
  std::unique_lock lock(save_mutex_);
  saved_.wait(lock, [&] { return saved_generation_ >= generation; });
}

Status RuntimeStore::flush() {
  std::unique_lock lock(save_mutex_);
  if (!file_) return ok_status();
  const std::uint64_t wanted = changed_;
  saved_.wait(lock, [&] { return saved_generation_ >= wanted; });
  return last_save_;
}

// The saver: waits for a change, copies what changed of the newest graph
// under the graph's lock and writes the record with the lock released. Whatever changed while
// it wrote is saved by the next round, in one write.
void RuntimeStore::save_loop() {
  std::unique_lock lock(save_mutex_);
  while (true) {
    save_wake_.wait(lock, [&] { return stopping_ || changed_ > saved_generation_; });
    if (changed_ == saved_generation_ && stopping_) return;
    const std::uint64_t generation = changed_;
    lock.unlock();
    // Under the lock only what changed since the last save is copied; the
    // text is made and written with the lock let go.
    {
      auto graph = graph_.lock_blocking();
      record_text_.take_changes(*graph);
    }
    Status saved = save_runtime_record_text(*file_, record_text_.text());
    if (!saved) {
      log::get("sorvani")->warn("could not persist runtime: {}", saved.error().one_line());
    }
    lock.lock();
    saved_generation_ = generation;
    last_save_ = std::move(saved);
    saved_.notify_all();
    saved_watch_.send_replace(generation);
  }
}

}  // namespace sorvani::graph
