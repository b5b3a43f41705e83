#include "studio/watcher/folder_watcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "studio/watcher/watch_helpers.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::watcher {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

constexpr std::chrono::milliseconds kDebounce = 60ms;

// How often each path was delivered, and its last kind, over `span`.
struct Seen {
  std::map<std::filesystem::path, int> count;
  std::map<std::filesystem::path, EventKind> kind;
  std::vector<std::string> errors;
};

Seen collect(BatchChannel& channel, std::chrono::milliseconds span) {
  Seen seen;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    auto batch = channel.receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
    if (!batch) continue;
    for (const auto& event : batch->events) {
      for (const auto& path : event.paths) {
        ++seen.count[path];
        seen.kind[path] = event.kind;
      }
    }
    for (const auto& error : batch->errors) seen.errors.push_back(error);
  }
  return seen;
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path() / "renders";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(temp_.path() / "source");
    auto made = FolderWatcher::create(kDebounce, channel_);
    ASSERT_TRUE(made.ok()) << made.error().message;
    watcher_ = std::move(made).value();
    ASSERT_TRUE(watcher_->watch(folder_).ok());
  }

  TempFolder temp_;
  std::filesystem::path folder_;
  std::shared_ptr<BatchChannel> channel_ = std::make_shared<BatchChannel>();
  std::unique_ptr<FolderWatcher> watcher_;
};

TEST_F(FolderWatcherTest, DeliversACopiedWavOnceWhenTheCopyIsComplete) {
  auto wav = testing::make_wav(temp_.path() / "source");
  ASSERT_GT(std::filesystem::file_size(wav), 100000u) << "sox made no WAV";
  ASSERT_EQ(testing::run_program({"cp", wav.string(), (folder_ / "copy.wav").string()}), 0);
  Seen seen = collect(*channel_, 6 * kDebounce);
  EXPECT_EQ(seen.count, (std::map<std::filesystem::path, int>{{folder_ / "copy.wav", 1}}));
  EXPECT_EQ(seen.kind[folder_ / "copy.wav"], EventKind::Modify);
}

TEST(FolderWatcher, HoldsAFileBackWhileItIsStillBeingWritten) {
  // A longer debounce than elsewhere: the pauses below must stay clearly
  // between the debounce time and the wait for a writer that never closes.
  constexpr auto debounce = 150ms;
  TempFolder temp;
  auto channel = std::make_shared<BatchChannel>();
  auto watcher = FolderWatcher::create(debounce, channel).value();
  ASSERT_TRUE(watcher->watch(temp.path()).ok());
  const auto path = temp.path() / "slow.wav";
  {
    std::ofstream out(path, std::ios::binary);
    for (int part = 0; part < 2; ++part) {
      out << std::string(4096, 'x') << std::flush;
      std::this_thread::sleep_for(2 * debounce);
      EXPECT_FALSE(channel->receive_for(0ms).has_value()) << "delivered before the close";
    }
  }
  Seen seen = collect(*channel, 6 * debounce);
  EXPECT_EQ(seen.count, (std::map<std::filesystem::path, int>{{path, 1}}));
}

TEST_F(FolderWatcherTest, WatchesFoldersMadeWhileWatching) {
  auto wav = testing::make_wav(temp_.path() / "source");
  const auto deep = folder_ / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(wav, deep / "deep.wav");
  Seen seen = collect(*channel_, 6 * kDebounce);
  EXPECT_EQ(seen.count[deep / "deep.wav"], 1);
  EXPECT_EQ(seen.count[folder_ / "a"], 1);

  // A file written later into the new folder is seen through its own watch.
  testing::write_text(deep / "later.wav", "RIFF");
  seen = collect(*channel_, 6 * kDebounce);
  EXPECT_EQ(seen.count, (std::map<std::filesystem::path, int>{{deep / "later.wav", 1}}));
}

TEST_F(FolderWatcherTest, ReportsRenamesAndRemovals) {
  testing::write_text(folder_ / "take.tmp", "data");
  testing::write_text(folder_ / "old.wav", "data");
  collect(*channel_, 6 * kDebounce);

  std::filesystem::rename(folder_ / "take.tmp", folder_ / "take.wav");
  std::filesystem::remove(folder_ / "old.wav");
  Seen seen = collect(*channel_, 6 * kDebounce);
  EXPECT_EQ(seen.count,
            (std::map<std::filesystem::path, int>{
                {folder_ / "take.tmp", 1}, {folder_ / "take.wav", 1}, {folder_ / "old.wav", 1}}));
  EXPECT_EQ(seen.kind[folder_ / "take.wav"], EventKind::Rename);
  EXPECT_EQ(seen.kind[folder_ / "old.wav"], EventKind::Remove);
}

TEST_F(FolderWatcherTest, FollowsAFolderMovedWithinTheTree) {
  std::filesystem::create_directories(folder_ / "first");
  collect(*channel_, 6 * kDebounce);
  std::filesystem::rename(folder_ / "first", folder_ / "second");
  collect(*channel_, 6 * kDebounce);
  testing::write_text(folder_ / "second" / "x.wav", "RIFF");
  Seen seen = collect(*channel_, 6 * kDebounce);
  EXPECT_EQ(seen.count, (std::map<std::filesystem::path, int>{{folder_ / "second" / "x.wav", 1}}));
}

TEST_F(FolderWatcherTest, EndingTheWatcherClosesTheChannel) {
  watcher_.reset();
  EXPECT_TRUE(channel_->closed());
  EXPECT_FALSE(channel_->receive().has_value());
}

TEST(FolderWatcher, RefusesAPathThatIsNeitherFolderNorFile) {
  TempFolder temp;
  auto channel = std::make_shared<BatchChannel>();
  auto watcher = FolderWatcher::create(kDebounce, channel).value();
  Status watched = watcher->watch(temp.path() / "missing");
  ASSERT_FALSE(watched.ok());
  EXPECT_EQ(watched.error().message, "Input watch path is neither a file nor a directory.");
}

TEST(FolderWatcher, WatchesASingleFile) {
  TempFolder temp;
  const auto file = temp.path() / "one.wav";
  testing::write_text(file, "RIFF");
  auto channel = std::make_shared<BatchChannel>();
  auto watcher = FolderWatcher::create(kDebounce, channel).value();
  ASSERT_TRUE(watcher->watch(file).ok());
  std::ofstream(file, std::ios::app) << "more";
  Seen seen = collect(*channel, 6 * kDebounce);
  EXPECT_EQ(seen.count, (std::map<std::filesystem::path, int>{{file, 1}}));
}

}  // namespace
}  // namespace sorvani::watcher
