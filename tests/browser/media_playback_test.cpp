// A real browser plays and seeks a WAV file through /media: headless
// Chromium loads a page from the studio's port whose <audio> element takes
// the token in "t", seeks near the end and plays; the page posts what it
// saw back to the test. Skipped when chromium is not installed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/router.h"
#include "daw/project/session_store.h"
#include "support/studio/test_studio.h"
#include "support/programs.h"
#include "support/temp_folder.h"

extern char** environ;

namespace sorvani::files {
namespace {

constexpr std::string_view kToken = sorvani::testing::kStudioToken;
constexpr const char* kChromium = "/usr/bin/chromium";
// Generous: a loaded machine can take long to start a browser; a pass
// returns as soon as the page reports.
constexpr auto kPatience = std::chrono::seconds(90);

// What the page posts back, once.
struct PageReport {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<std::string> text;

  std::optional<std::string> wait() {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, kPatience, [&] { return text.has_value(); });
    return text;
  }
};

std::string test_page() {
  return R"(<!doctype html><html><body><pre id="out">waiting</pre><script>
const report = (text) => {
  document.getElementById('out').textContent = text;
  fetch('/report', {method: 'POST', body: text});
};
const audio = new Audio('/media/bounce/r1/tone.wav?t=)" +
         std::string(kToken) + R"(');
audio.muted = true;
audio.preload = 'auto';
let seeked = false;
audio.addEventListener('error', () => report('error ' + (audio.error && audio.error.code)));
audio.addEventListener('loadedmetadata', () => { audio.currentTime = 55; });
audio.addEventListener('seeked', () => {
  if (seeked) return;
  seeked = true;
  audio.play().catch((e) => report('play refused ' + e));
});
audio.addEventListener('timeupdate', () => {
  if (!seeked || audio.currentTime < 55.2) return;
  const s = audio.seekable;
  report(['played', audio.duration.toFixed(2), audio.currentTime.toFixed(2),
          s.length, s.length ? s.end(0).toFixed(2) : '-'].join(' '));
  audio.pause();
});
setTimeout(() => report('timeout ' + audio.readyState + ' ' + audio.currentTime), 12000);
</script></body></html>)";
}

class Chromium {
 public:
  Chromium(const std::string& url, const std::filesystem::path& profile) {
    std::vector<std::string> args{kChromium,
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--mute-audio",
                                  "--autoplay-policy=no-user-gesture-required",
                                  "--user-data-dir=" + profile.string(),
                                  url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so the browser's helpers end with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kChromium, &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Chromium() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(BrowserMedia, PlaysAndSeeksThroughByteRanges) {
  if (::access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << "chromium is not installed (" << kChromium << "); apt-get install chromium";
  }
  sorvani::testing::TempFolder home;
  const auto project = home / "demo";
  std::filesystem::create_directories(project / "bounces" / "r1");
  // One minute of stereo 48 kHz: more than a browser fetches before it
  // needs a range to seek.
  ASSERT_TRUE(sorvani::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16",
                                     (project / "bounces" / "r1" / "tone.wav").string(), "synth",
                                     "60", "sine", "440"}));

  auto report = std::make_shared<PageReport>();
  sorvani::testing::TestStudioOptions options;
  options.project = std::make_shared<project::Project>(project::Project{"demo", project, {}});
  options.extra_routes = [report](http::Router& router) {
  router.get("/page", http::open_access(http::Endpoint(
                           [](http::Request&) -> boost::asio::awaitable<http::Response> {
                             http::Response page = http::text_reply(200, test_page());
                             page.headers.set("Content-Type", "text/html; charset=utf-8");
                             co_return page;
                           })));
  router.post("/report", http::open_access(http::Endpoint(
                              [report](http::Request& request)
                                  -> boost::asio::awaitable<http::Response> {
                                std::lock_guard lock(report->mutex);
                                if (!report->text) report->text = request.body;
                                report->arrived.notify_all();
                                co_return http::empty_reply(204);
                              })));
  };
  sorvani::testing::TestStudio studio(std::move(options));

  {
    Chromium browser(studio.url("/page"),
                     home / "profile");
    ASSERT_TRUE(browser.started());
    const auto text = report->wait();
    ASSERT_TRUE(text.has_value()) << "the page reported nothing";
    // "played <duration> <position> <seekable ranges> <seekable end>"
    EXPECT_TRUE(text->starts_with("played 60.00 ")) << *text;
    // Chromium lets a resource be seeked whole only when its server answers
    // byte ranges.
    EXPECT_TRUE(text->ends_with(" 1 60.00")) << *text;
  }
}

}  // namespace
}  // namespace sorvani::files
