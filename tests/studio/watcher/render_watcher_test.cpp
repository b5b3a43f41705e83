#include "studio/watcher/render_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>

#include "studio/watcher/watch_helpers.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::watcher {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

constexpr std::chrono::milliseconds kRenderDebounce = 60ms;

// The paths handed on, in order, awaitable.
class Handed {
 public:
  RenderHandler handler() {
    return [this](const std::filesystem::path& path) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
      }
      arrived_.notify_all();
    };
  }
  // A safety net, not a timing check: a path that never comes fails the
  // test instead of hanging it.
  bool wait_for(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    });
  }
  std::map<std::filesystem::path, int> counts() {
    std::lock_guard lock(mutex_);
    std::map<std::filesystem::path, int> counts;
    for (const auto& path : paths_) ++counts[path];
    return counts;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::filesystem::path> paths_;
};

struct Logged {
  std::shared_ptr<testing::LineSink> sink = std::make_shared<testing::LineSink>();
  std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("watch", sink);
  Logged() { logger->set_level(spdlog::level::trace); }
};

RenderWatcher spawn(const std::filesystem::path& folder, RenderHandler handler,
                    const Logged& logged) {
  RenderWatchOptions options;
  options.debounce = kRenderDebounce;
  options.log = logged.logger;
  Result<RenderWatcher> spawned = spawn_render_watcher(folder, std::move(handler), options);
  EXPECT_TRUE(spawned.ok());
  return std::move(spawned).value();
}

TEST(RenderWatcher, HandsOnEveryRenderOnceAndNothingElse) {
  TempFolder temp;
  const auto folder = temp.path() / "exports";
  std::filesystem::create_directories(folder);
  auto wav = testing::make_wav(temp.path());
  Logged logged;
  Handed handed;
  RenderWatcher watcher = spawn(folder, handed.handler(), logged);
  ASSERT_TRUE(logged.sink->wait_for_line("info: watching " + folder.string(), 5s));

  ASSERT_EQ(testing::run_program({"cp", wav.string(), (folder / "Mix.WAV").string()}), 0);
  testing::write_text(folder / "notes.txt", "not audio");
  testing::write_text(folder / "song.flp", "not audio");
  testing::write_text(folder / ".wav", "no extension");
  std::filesystem::copy_file(wav, folder / "take.wav.part");  // a download still in progress
  std::filesystem::rename(folder / "take.wav.part", folder / "take.wav");
  std::filesystem::create_directories(folder / "sub" / "deep");
  std::filesystem::copy_file(wav, folder / "sub" / "deep" / "bounce.Flac");
  std::filesystem::create_directories(folder / "beats.wav");  // a folder is handed on like a file
  std::this_thread::sleep_for(6 * kRenderDebounce);

  EXPECT_EQ(handed.counts(),
            (std::map<std::filesystem::path, int>{{folder / "Mix.WAV", 1},
                                                  {folder / "take.wav", 1},
                                                  {folder / "sub" / "deep" / "bounce.Flac", 1},
                                                  {folder / "beats.wav", 1}}));
  watcher.stop();
}

// The watch is in place when the spawn returns, so a render that lands
// after it (after the serve banner) is handed on however late the watcher's
// own thread gets to run. The thread is held at its start while renders land
// every way an export can: moved in, moved into a folder already there,
// written in place, a folder of them moved in whole, and one begun before
// the watch and finished after it.
TEST(RenderWatcher, ARenderLandingAfterTheSpawnReturnedIsHandedOnHoweverLateItsThread) {
  TempFolder temp;
  const auto folder = temp.path() / "exports";
  std::filesystem::create_directories(folder / "album");
  auto wav = testing::make_wav(temp.path());
  Logged logged;
  Handed handed;
  std::ofstream begun(folder / "begun.wav", std::ios::binary);
  begun << testing::read_text(wav).substr(0, 1000) << std::flush;
  std::promise<void> release;
  RenderWatchOptions options;
  options.debounce = kRenderDebounce;
  options.log = logged.logger;
  options.on_thread_start = [held = release.get_future().share()] { held.wait(); };
  Result<RenderWatcher> spawned = spawn_render_watcher(folder, handed.handler(), options);
  ASSERT_TRUE(spawned.ok());

  {
    // Opened on every way out of the block, so a failing step cannot leave
    // the thread held and the stop waiting for it.
    struct Opener {
      std::promise<void>& gate;
      ~Opener() { gate.set_value(); }
    } opener{release};
    std::filesystem::copy_file(wav, temp.path() / "take.wav");
    std::filesystem::rename(temp.path() / "take.wav", folder / "take.wav");
    std::filesystem::copy_file(wav, temp.path() / "verse.wav");
    std::filesystem::rename(temp.path() / "verse.wav", folder / "album" / "verse.wav");
    EXPECT_EQ(testing::run_program({"cp", wav.string(), (folder / "Mix.WAV").string()}), 0);
    std::filesystem::create_directories(temp.path() / "stems");
    std::filesystem::copy_file(wav, temp.path() / "stems" / "drums.flac");
    std::filesystem::rename(temp.path() / "stems", folder / "stems");
    begun << testing::read_text(wav).substr(1000);
    begun.close();
  }

  // A marker lands once the watch is surely in place; everything noted
  // before it has been quiet longer, so it is handed on no later.
  ASSERT_TRUE(logged.sink->wait_for_line("info: watching " + folder.string(), 60s));
  testing::write_text(folder / "marker.wav", "RIFF");
  ASSERT_TRUE(handed.wait_for(folder / "marker.wav"));
  EXPECT_EQ(handed.counts(), (std::map<std::filesystem::path, int>{
                                 {folder / "take.wav", 1},
                                 {folder / "album" / "verse.wav", 1},
                                 {folder / "Mix.WAV", 1},
                                 {folder / "stems" / "drums.flac", 1},
                                 {folder / "begun.wav", 1},
                                 {folder / "marker.wav", 1},
                             }));
  spawned->stop();
}

TEST(RenderWatcher, LogsWhyAFolderCannotBeWatchedAndEnds) {
  TempFolder temp;
  Logged logged;
  Handed handed;
  const auto missing = temp.path() / "nowhere";
  RenderWatcher watcher = spawn(missing, handed.handler(), logged);
  EXPECT_TRUE(
      logged.sink->wait_for_line("error: cannot watch " + missing.string() +
                                     ": Input watch path is neither a file nor a directory.",
                                 5s));
  watcher.stop();
  EXPECT_EQ(logged.sink->lines().size(), 1u);
}

TEST(RenderWatcher, WatchesARelativeFolderBelowTheCurrentFolder) {
  TempFolder temp;
  std::filesystem::create_directories(temp.path() / "exports");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  Logged logged;
  Handed handed;
  RenderWatcher watcher = spawn("exports", handed.handler(), logged);
  const bool watching = logged.sink->wait_for_line("info: watching exports", 5s);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(watching);
  testing::write_text(temp.path() / "exports" / "x.wav", "RIFF");
  std::this_thread::sleep_for(6 * kRenderDebounce);
  EXPECT_EQ(handed.counts(),
            (std::map<std::filesystem::path, int>{{temp.path() / "exports" / "x.wav", 1}}));
}

TEST(RenderWatcher, SurvivesAFailingHandlerAndStopsCleanly) {
  TempFolder temp;
  Logged logged;
  std::mutex mutex;
  std::vector<std::string> names;
  RenderHandler handler = [&](const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    names.push_back(path.filename());
    if (path.filename() == "bad.wav") throw std::runtime_error("boom");
  };
  RenderWatcher watcher = spawn(temp.path(), handler, logged);
  ASSERT_TRUE(logged.sink->wait_for_line("info: watching " + temp.path().string(), 5s));
  testing::write_text(temp.path() / "bad.wav", "RIFF");
  std::this_thread::sleep_for(6 * kRenderDebounce);
  testing::write_text(temp.path() / "good.wav", "RIFF");
  std::this_thread::sleep_for(6 * kRenderDebounce);
  watcher.stop();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(names, (std::vector<std::string>{"bad.wav", "good.wav"}));
  }
  EXPECT_TRUE(logged.sink->wait_for_line(
      "error: render handler failed for " + (temp.path() / "bad.wav").string() + ": boom", 0ms));

  // Nothing is handed on after the stop.
  testing::write_text(temp.path() / "late.wav", "RIFF");
  std::this_thread::sleep_for(4 * kRenderDebounce);
  std::lock_guard lock(mutex);
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace sorvani::watcher
