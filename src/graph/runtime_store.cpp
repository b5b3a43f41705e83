#include "graph/runtime_store.h"

#include <algorithm>
#include <cerrno>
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

// A journal that cannot be folded to its end is kept for the producer;
// what folded of it is in the graph.
void set_journal_aside(const std::filesystem::path& journal, const std::string& problem) {
  auto aside = fs::move_aside(journal);
  if (aside) {
    log::get("sorvani")->warn("cannot fold {} into the runtime graph: {}; kept it as {}",
                              fs::display(journal), problem, fs::display(*aside));
  } else {
    log::get("sorvani")->warn("cannot fold {} into the runtime graph: {}; could not move it aside ({})",
                              fs::display(journal), problem, aside.error().one_line());
  }
}

}  // namespace

std::shared_ptr<RuntimeStore> RuntimeStore::open(RuntimeStoreOptions options) {
  LoadedRecord loaded;
  if (options.root) loaded = load_runtime_record(*options.root);
  return std::shared_ptr<RuntimeStore>(new RuntimeStore(std::move(options), std::move(loaded)));
}

// The journal waits for a whole write until it holds as much as the record:
// a save then costs what it adds, and the whole writes cost each added
// byte a constant share.
RuntimeStore::RuntimeStore(RuntimeStoreOptions options, LoadedRecord loaded)
    : smallest_journal_(options.smallest_journal),
      restored_nodes_(loaded.snapshot ? loaded.snapshot->nodes.size() : 0),
      restored_executed_(loaded.snapshot
                             ? std::optional<std::size_t>(loaded.snapshot->executed.size())
                             : std::nullopt),
      graph_(graph_of(std::move(loaded.snapshot))),
      saved_watch_(async::make_watch<std::uint64_t>(0).first) {
  if (!options.root) return;
  file_ = runtime_record_file(*options.root);
  journal_file_ = runtime_journal_file(*options.root);
  if (loaded.journal_problem) set_journal_aside(*journal_file_, *loaded.journal_problem);
  {
    auto graph = graph_.lock_blocking();
    journal_.start_from(*graph);
  }
  // What a studio that did not end cleanly left in the journal goes into
  // runtime.json before anything new is added, so the record's readers
  // see all of it.
  if (loaded.journal) {
    if (Status folded = write_whole(); !folded) {
      log::get("sorvani")->warn("could not persist runtime: {}", folded.error().one_line());
      journal_bytes_ = smallest_journal_;  // whole again at the next save
    }
  }
  saver_ = std::thread([this] { save_loop(); });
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
  whole_asked_ = std::max(whole_asked_, wanted);
  save_wake_.notify_one();
  saved_.wait(lock, [&] { return saved_generation_ >= wanted && whole_generation_ >= wanted; });
  return last_save_;
}

bool RuntimeStore::journal_is_due() const {
  return journal_bytes_ >= std::max(smallest_journal_, record_bytes_);
}

// Under the graph's lock only what grew since the last line is copied; the
// line is made and appended with the lock let go. A graph put in place of
// another, which no line can say, is written whole.
Status RuntimeStore::append_growth(bool& whole) {
  bool grew = false;
  {
    auto graph = graph_.lock_blocking();
    grew = journal_.take(*graph);
  }
  if (!grew) {
    whole = true;
    return write_whole();
  }
  const std::string line = journal_.line();
  if (line.empty()) return ok_status();
  if (Status made = fs::create_folders(journal_file_->parent_path(), 0700); !made) return made;
  if (Status appended = fs::append_to_file(*journal_file_, line); !appended) return appended;
  journal_.written();
  journal_bytes_ += line.size();
  return ok_status();
}

// runtime.json written whole from the graph as it is now; then the journal,
// which it holds all of, goes. Should the studio end between the two, the
// next start folds the journal in again, which adds nothing twice.
Status RuntimeStore::write_whole() {
  RecordJournal fresh;
  {
    auto graph = graph_.lock_blocking();
    record_text_.take_changes(*graph);
    fresh.start_from(*graph);
  }
  const std::string& text = record_text_.text();
  if (Status saved = save_runtime_record_text(*file_, text); !saved) return saved;
  record_bytes_ = text.size();
  journal_ = std::move(fresh);
  journal_bytes_ = 0;
  Status removed = fs::remove_file(*journal_file_);
  if (!removed && removed.error().message != fs::os_error_text(ENOENT)) {
    // Its lines are all in the record: folded again, they add nothing.
    log::get("sorvani")->warn("could not remove {}: {}", fs::display(*journal_file_),
                              removed.error().one_line());
  }
  return ok_status();
}

// The saver: waits for a change, saves it as a journal line (or the record
// whole, when that is asked or due) with the graph's lock let go. Whatever
// changed while it wrote is saved by the next round, in one write.
void RuntimeStore::save_loop() {
  std::unique_lock lock(save_mutex_);
  while (true) {
    save_wake_.wait(lock, [&] {
      return stopping_ || changed_ > saved_generation_ || whole_asked_ > whole_generation_;
    });
    const std::uint64_t generation = changed_;
    // The studio's end leaves runtime.json whole, when anything is left
    // to put there.
    const bool ending = stopping_;
    if (ending && generation == saved_generation_ && journal_bytes_ == 0) return;
    bool whole = ending || whole_asked_ > whole_generation_;
    lock.unlock();
    Status saved = whole ? write_whole() : append_growth(whole);
    if (!whole && saved && journal_is_due()) {
      // Told once the line is on disk; the whole write follows in the same
      // round, before the next change's line.
      lock.lock();
      tell_saved(generation, false, saved);
      lock.unlock();
      whole = true;
      saved = write_whole();
    }
    if (!saved) {
      log::get("sorvani")->warn("could not persist runtime: {}", saved.error().one_line());
    }
    lock.lock();
    tell_saved(generation, whole, std::move(saved));
    if (ending) return;
  }
}

void RuntimeStore::tell_saved(std::uint64_t generation, bool whole, Status saved) {
  saved_generation_ = std::max(saved_generation_, generation);
  if (whole) whole_generation_ = std::max(whole_generation_, generation);
  last_save_ = std::move(saved);
  saved_.notify_all();
  saved_watch_.send_replace(saved_generation_);
}

}  // namespace sorvani::graph
