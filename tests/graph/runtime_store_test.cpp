// The runtime store: the one writer of runtime.json.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "graph/runtime_record.h"
#include "graph/runtime_store.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::graph {
namespace {

using sorvani::testing::TempFolder;

void add_reading(RuntimeGraph& graph, const std::string& node, double number) {
  attach_chunk(graph, node, "measurement");
  emit_value(graph, node, *new_number_value("level.rms", number, 0.1, "dB", "measurement"), node);
}

std::string record_text(const std::filesystem::path& root) {
  return sorvani::testing::read_text(runtime_record_file(root));
}

TEST(RuntimeStore, EveryChangeReachesTheRecordAndReadsBackTheSame) {
  TempFolder root;
  std::string saved;
  {
    auto store = RuntimeStore::open({root.path()});
    EXPECT_EQ(store->restored_executed(), std::nullopt);
    auto deltas = store->change_blocking([](RuntimeGraph& g) { add_reading(g, "render.mix", -12); });
    EXPECT_EQ(deltas.size(), 3u);  // raised, chunk, value
    ASSERT_TRUE(store->flush().ok());
    saved = record_text(root.path());
    EXPECT_NE(saved.find("\"render.mix\""), std::string::npos);
  }
  // Opened again, the same graph; saved again unchanged, the same bytes.
  auto again = RuntimeStore::open({root.path()});
  EXPECT_EQ(again->restored_nodes(), 1u);
  EXPECT_EQ(again->restored_executed(), 0u);
  again->change_blocking([](RuntimeGraph&) {});
  ASSERT_TRUE(again->flush().ok());
  EXPECT_EQ(record_text(root.path()), saved);
}

// The record counter runtime.json holds right now, without waiting.
std::uint64_t record_on_disk(const std::filesystem::path& root) {
  auto saved = load_runtime_snapshot(root);
  return saved ? saved->record : 0;
}

// A recorder answers and publishes once its change returns: by then the
// record must hold the change, whichever way it was made.
TEST(RuntimeStore, AChangeReturnsOnlyOnceTheRecordHoldsIt) {
  TempFolder root;
  auto store = RuntimeStore::open({root.path()});
  for (std::uint64_t i = 1; i <= 20; ++i) {
    store->change_blocking([](RuntimeGraph& g) { add_reading(g, "render.mix", -3); });
    ASSERT_EQ(record_on_disk(root.path()), i) << "blocking change " << i;
  }
  async::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto changes = [&]() -> boost::asio::awaitable<std::uint64_t> {
    for (std::uint64_t i = 21; i <= 40; ++i) {
      std::function<void(RuntimeGraph&)> change = [](RuntimeGraph& g) {
        add_reading(g, "render.mix", -3);
      };
      co_await store->change(std::move(change));
      if (record_on_disk(root.path()) != i) co_return i;
    }
    co_return 0;
  };
  auto unsaved = runtime.block_on(changes);
  ASSERT_TRUE(unsaved.ok());
  EXPECT_EQ(unsaved.value(), 0u) << "the change that returned before its save";
}

// Recorders that change the graph while a save is running wait for one
// more save between them, not for one save each.
TEST(RuntimeStore, ChangesFasterThanTheDiskEndInTheNewestGraph) {
  TempFolder root;
  auto store = RuntimeStore::open({root.path()});
  std::vector<std::thread> recorders;
  for (int t = 0; t < 10; ++t) {
    recorders.emplace_back([&store, t] {
      for (int i = t; i < 500; i += 10) {
        store->change_blocking(
            [i](RuntimeGraph& g) { add_reading(g, "n" + std::to_string(i % 7), i); });
      }
    });
  }
  for (std::thread& recorder : recorders) recorder.join();
  ASSERT_TRUE(store->flush().ok());
  auto saved = load_runtime_snapshot(root.path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->record, 500u);
  EXPECT_EQ(saved->nodes.size(), 7u);
}

TEST(RuntimeStore, AnUnreadableRecordIsKeptAsideAndNeverOverwritten) {
  TempFolder root;
  const auto file = runtime_record_file(root.path());
  sorvani::testing::write_text(file, "{\"nodes\": {\"half a rec");
  auto store = RuntimeStore::open({root.path()});
  EXPECT_EQ(store->restored_nodes(), 0u);
  store->change_blocking([](RuntimeGraph& g) { add_reading(g, "render.mix", -3); });
  ASSERT_TRUE(store->flush().ok());

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("runtime.json.unreadable-")) {
      kept.push_back(sorvani::testing::read_text(entry.path()));
    }
  }
  EXPECT_EQ(kept, std::vector<std::string>{"{\"nodes\": {\"half a rec"});
  EXPECT_TRUE(load_runtime_snapshot(root.path()).has_value());
}

TEST(RuntimeStore, AFailedSaveIsReportedAndTheGraphGoesOn) {
  TempFolder root;
  // The state folder's place is taken by a file: no record can be written.
  sorvani::testing::write_text(root / ".sorvani", "not a folder");
  auto store = RuntimeStore::open({root.path()});
  store->change_blocking([](RuntimeGraph& g) { add_reading(g, "render.mix", -3); });
  Status flushed = store->flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().message, "File exists (os error 17)");
  std::size_t nodes = 0;
  store->read_blocking([&nodes](const RuntimeGraph& g) { nodes = g.nodes.size(); });
  EXPECT_EQ(nodes, 1u);
}

// The record a store holds, written as runtime.json would hold it.
std::string graph_text(RuntimeStore& store) {
  std::string text;
  store.read_blocking([&text](const RuntimeGraph& g) { text = write_json_pretty(snapshot_runtime_graph(g)); });
  return text;
}

void copy_state(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to / ".sorvani");
  for (const auto& entry : std::filesystem::directory_iterator(from / ".sorvani")) {
    std::filesystem::copy_file(entry.path(), to / ".sorvani" / entry.path().filename());
  }
}

// A studio killed without its end leaves runtime.json behind its journal.
// The next start folds the journal in, whatever the kill left of it, and
// writes runtime.json whole, so a reader of runtime.json alone sees it all;
// a journal that is not its record's is kept aside, never lost.
TEST(RuntimeStore, AJournalLeftByAKillIsFoldedInAtTheNextStart) {
  struct Row {
    std::string what;
    // What the kill left, made from the state folder of a live store.
    std::function<void(const std::filesystem::path& state)> left;
    bool everything = true;  // every change is restored
    bool set_aside = false;  // the journal is kept as runtime.journal.unreadable-*
  };
  const std::vector<Row> rows = {
      {"the journal as the last save left it", [](const std::filesystem::path&) {}},
      {"a save cut short in its last line",
       [](const std::filesystem::path& state) {
         std::ofstream(state / "runtime.journal", std::ios::app) << R"({"record":99,"nodes":[{"tau":"n)";
       }},
      {"runtime.json written whole again but the journal not yet gone",
       [](const std::filesystem::path& state) {
         // A store that folded the same journal wrote the record whole.
         auto folded = load_runtime_snapshot(state.parent_path());
         ASSERT_TRUE(folded);
         ASSERT_TRUE(save_runtime_snapshot_file(state / "runtime.json", *folded).ok());
       }},
      {"a journal of another record",
       [](const std::filesystem::path& state) {
         std::filesystem::remove(state / "runtime.json");
       },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder live;
    TempFolder killed;
    std::string expected;
    {
      auto store = RuntimeStore::open({live.path()});
      for (int i = 0; i < 30; ++i) {
        store->change_blocking([i](RuntimeGraph& g) { add_reading(g, "render.take" + std::to_string(i % 4), i); });
        if (i == 9) ASSERT_TRUE(store->flush().ok());  // runtime.json whole at 10 changes
      }
      // A render node from another node's reading: an induced edge.
      store->change_blocking([](RuntimeGraph& g) {
        emit_value(g, "render.mix", *new_number_value("level.peak", -1, 0.1, "dB", "measurement"), "render.take1");
      });
      expected = graph_text(*store);
      copy_state(live.path(), killed.path());
    }
    row.left(killed / ".sorvani");
    auto restarted = RuntimeStore::open({killed.path()});
    if (row.everything) EXPECT_EQ(graph_text(*restarted), expected);
    // runtime.json alone, as any reader of it reads it, holds what was restored.
    auto alone = read_json_text<RuntimeSnapshot>(record_text(killed.path()));
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(write_json_pretty(alone.value()), graph_text(*restarted));
    EXPECT_FALSE(std::filesystem::exists(runtime_journal_file(killed.path())));
    bool aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(killed / ".sorvani")) {
      aside |= entry.path().filename().string().starts_with("runtime.journal.unreadable-");
    }
    EXPECT_EQ(aside, row.set_aside);
  }
}

// Between whole writes each save appends one line; the journal is written
// into runtime.json once it holds as much as the record, so it never holds
// much more, and nothing of the history is lost on the way.
TEST(RuntimeStore, TheJournalIsWrittenIntoTheRecordNowAndThen) {
  TempFolder root;
  std::uintmax_t largest_journal = 0;
  std::string expected;
  {
    auto store = RuntimeStore::open({root.path(), 4096});
    for (int i = 0; i < 400; ++i) {
      store->change_blocking([i](RuntimeGraph& g) { add_reading(g, "render.take" + std::to_string(i % 9), i * 0.5); });
      const auto journal = runtime_journal_file(root.path());
      if (std::filesystem::exists(journal)) {
        largest_journal = std::max(largest_journal, std::filesystem::file_size(journal));
      }
      const auto record = runtime_record_file(root.path());
      const std::uintmax_t bound = std::max<std::uintmax_t>(
          4096, std::filesystem::exists(record) ? std::filesystem::file_size(record) : 0);
      ASSERT_LE(largest_journal, bound + 1024) << "change " << i;
    }
    EXPECT_GT(largest_journal, 0u);
    expected = graph_text(*store);
  }
  EXPECT_FALSE(std::filesystem::exists(runtime_journal_file(root.path())));
  EXPECT_EQ(record_text(root.path()), expected);
}

TEST(RuntimeStore, WithoutARootNothingIsWritten) {
  TempFolder root;
  auto store = RuntimeStore::open({});
  store->change_blocking([](RuntimeGraph& g) { add_reading(g, "x", 1); });
  EXPECT_TRUE(store->flush().ok());
  EXPECT_FALSE(store->record_file().has_value());
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
}  // namespace sorvani::graph
