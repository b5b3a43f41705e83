// The runtime store: the one writer of runtime.json.

#include <gtest/gtest.h>

#include <filesystem>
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
