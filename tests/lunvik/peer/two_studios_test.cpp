// Two studios on loopback, each a process of its own (peer_studio for the
// master, this test for the guest), the master reached by its endpoint id
// through the shared folder of address records.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/async/task.h"
#include "base/discovery/discovery.h"
#include "lunvik/peer/ids.h"
#include "lunvik/peer/master_links.h"
#include "lunvik/peer/peer_state.h"
#include "support/patterns.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A peer_studio process; its endpoint id is its first line of output.
class StudioProcess {
 public:
  StudioProcess(const std::filesystem::path& home, const std::string& mode) {
    std::filesystem::create_directories(home);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string program = std::string(SORVANI_BINARY_DIR) + "/components/tests/lunvik/peer/studio/peer_studio";
      ::execl(program.c_str(), program.c_str(), home.c_str(), mode.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* reader = ::fdopen(out[0], "r");
    char line[256] = {};
    if (reader && std::fgets(line, sizeof line, reader)) id = line;
    if (reader) std::fclose(reader);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  }
  ~StudioProcess() { stop(); }

  // SIGTERM: the studio ends as it does on its own, taking its address
  // record; SIGKILL leaves the record behind, its process gone.
  void stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string id;

 private:
  pid_t pid_ = -1;
};

// The guest: this process, with its own home and endpoint.
struct GuestStudio {
  sorvani::testing::TempFolder temp;
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<PeerState> state = std::make_shared<PeerState>();

  GuestStudio() {
    ::setenv("SORVANI_P2P_DIRECTORY", temp.file("peers").c_str(), 1);
    ::setenv("SORVANI_P2P_ADDR", "127.0.0.1:0", 1);
    state->home = temp / "guest";
    state->executor = runtime.executor();
    use_discovery(state->hooks, discovery::studio_discovery(temp / "peers"));
  }

  // Whether the connection the guest keeps to `master` has closed.
  bool master_connection_closed(const std::string& master) {
    Result<PeerTarget> target = parse_endpoint_id(master);
    if (!target.ok() || !std::holds_alternative<p2p::PeerId>(*target)) return true;
    const p2p::PeerId id = std::get<p2p::PeerId>(*target);
    auto shared = state;
    auto closed = runtime.block_on([shared, id]() -> net::awaitable<bool> {
      auto held = co_await shared->master_connections.lock();
      const auto open = held->open.find(id);
      co_return open == held->open.end() || open->second->close_reason().has_value();
    });
    return !closed.ok() || *closed;
  }

  Result<PeerAnswer> ask(const std::string& master, const std::string& path,
                         std::chrono::milliseconds limit = 5s) {
    auto shared = state;
    auto answer = runtime.block_on([shared, master, path, limit] {
      return send_peer_request(shared, master, {http::Method::Get, path, "tok", {}, limit});
    });
    if (!answer.ok()) return std::move(answer).error();
    return std::move(answer).value();
  }
};

TEST(TwoStudios, TheGuestReachesItsMasterByIdAndAgainAfterTheMasterRestarts) {
  GuestStudio guest;
  auto master = std::make_unique<StudioProcess>(guest.temp / "master", "host");
  ASSERT_FALSE(master->id.empty());
  Result<PeerAnswer> clock = guest.ask(master->id, "/peer/clock");
  ASSERT_TRUE(clock.ok()) << clock.error().message;
  EXPECT_EQ(clock->status, 200);
  ASSERT_NE(clock->value.find("ms"), nullptr);

  // The connection the guest caches dies with the master; the same studio
  // (same home, same id) comes back on another port.
  const std::string id = master->id;
  master.reset();
  master = std::make_unique<StudioProcess>(guest.temp / "master", "host");
  ASSERT_EQ(master->id, id);
  Result<PeerAnswer> again = guest.ask(id, "/peer/clock");
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->status, 200);
}

TEST(TwoStudios, RequestsInFlightTogetherAreAnsweredEachOnItsOwnStream) {
  GuestStudio guest;
  StudioProcess master(guest.temp / "master", "host");
  ASSERT_FALSE(master.id.empty());
  ASSERT_TRUE(guest.ask(master.id, "/peer/clock").ok());  // connected and cached
  // A slow answer does not hold up the quick ones sent after it.
  auto shared = guest.state;
  const std::string id = master.id;
  auto answers = guest.runtime.block_on([shared, id]() -> net::awaitable<std::vector<std::string>> {
    auto executor = co_await net::this_coro::executor;
    auto order = std::make_shared<std::vector<std::string>>();
    auto order_mutex = std::make_shared<std::mutex>();
    std::vector<async::TaskHandle> tasks;
    for (const std::string wait : {"900", "10", "20", "30"}) {
      auto one = [shared, id, wait, order, order_mutex]() -> net::awaitable<void> {
        PeerCall call{http::Method::Get, "/peer/wait/" + wait, "tok", {}, 5s};
        Result<PeerAnswer> answer = co_await send_peer_request(shared, id, call);
        std::lock_guard lock(*order_mutex);
        order->push_back(answer.ok() ? json::write_value_compact(answer->value) : answer.error().message);
      };
      tasks.push_back(async::spawn_task(executor, std::move(one)));
    }
    for (const auto& task : tasks) co_await task.join();
    co_return *order;
  });
  ASSERT_TRUE(answers.ok());
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ(answers->back(), R"({"waited":900})");
}

// What the guest's producer reads when the master cannot serve it.
std::string two_studios_failure(const std::string& situation) {
  GuestStudio guest;
  StudioProcess master(guest.temp / "master", situation == "master hosts nothing" ? "none" : "host");
  if (master.id.empty()) return "the master did not start";
  if (situation == "master gone") master.stop();
  // A master the guest reached, then gone: its address was known.
  if (situation == "master gone after answering" || situation == "master killed after answering") {
    if (!guest.ask(master.id, "/peer/clock").ok()) return "the master did not answer at first";
    master.stop(situation == "master gone after answering" ? SIGTERM : SIGKILL);
    // Once the guest has seen its connection go: a request sent before
    // would meet the closing connection instead.
    for (int i = 0; i < 1000 && !guest.master_connection_closed(master.id); ++i) std::this_thread::sleep_for(10ms);
  }
  const bool slow = situation == "master slower than the limit";
  Result<PeerAnswer> answer =
      slow ? guest.ask(master.id, "/peer/wait/3000", 1s) : guest.ask(master.id, "/peer/clock");
  if (answer.ok()) return "answered " + std::to_string(answer->status);
  std::string text = sorvani::testing::replace_matches(answer.error().message, "127\\.0\\.0\\.1:[0-9]+",
                                                       "127.0.0.1:PORT");
  for (const std::string prefix : {"the master's studio did not answer: ", "lost the master's studio: "}) {
    if (text.starts_with(prefix)) text = "<prefix>" + text.substr(prefix.size());
  }
  return text;
}

SORVANI_TEXT_CASES(TwoStudiosFailures, "tests/lunvik/peer/cases/two_studios",
                   [](const sorvani::testing::TextCase& c) {
                     std::string situation = c.text("situation");
                     while (!situation.empty() && situation.back() == '\n') situation.pop_back();
                     return sorvani::testing::Outputs{
                         {"error", two_studios_failure(situation) + "\n"}};
                   });

}  // namespace
}  // namespace sorvani::peer
