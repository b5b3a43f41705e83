// The Ollama model list behind /api/status and every status-channel
// greeting: one request in flight, shared by every asker, never on the
// blocking pool, so a silent server costs each asker one limit at most.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>

#include "fake_ollama_process.h"
#include "integrations/ollama/model_probe.h"
#include "kernel_fixture.h"
#include "support/http_client.h"

namespace sorvani::kernel::testing {
namespace {

using namespace std::chrono_literals;
using sorvani::testing::FakeOllama;
using sorvani::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// Polls `done` until it holds; false after `limit`, a guard against a hung
// test only.
bool wait_for(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds every thread of the runtime's blocking pool until released, so
// anything that still needed the pool would never run.
class BusyPool {
 public:
  BusyPool(async::Runtime& runtime, int threads) {
    for (int i = 0; i < threads; ++i) {
      runtime.blocking_executor().post([this] {
        ++started_;
        std::unique_lock lock(mutex_);
        released_wake_.wait(lock, [this] { return released_; });
      });
    }
    while (started_.load() < threads) std::this_thread::yield();
  }
  ~BusyPool() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_wake_.notify_all();
  }

 private:
  std::atomic<int> started_{0};
  std::mutex mutex_;
  std::condition_variable released_wake_;
  bool released_ = false;
};

TEST(ModelListProbe, AskersWhileARequestRunsShareItsAnswer) {
  std::mutex mutex;
  std::condition_variable wake;
  bool answer_now = false;
  std::atomic<int> fetches{0};
  // The runtime outlives the probe, as the studio's does: the probe's thread
  // may still be waking an asker's executor when the asker has its answer.
  async::Runtime runtime(async::RuntimeOptions{2, 1});
  ollama::ModelListProbe probe([&]() -> ollama::ModelList {
    ++fetches;
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return answer_now; });
    return std::vector<std::string>{"m" + std::to_string(fetches.load())};
  });

  constexpr int kAskers = 200;
  std::atomic<int> answered{0};
  std::vector<std::string> first_answers(kAskers);
  std::vector<async::TaskHandle> tasks;
  for (int i = 0; i < kAskers; ++i) {
    tasks.push_back(async::spawn_task(runtime.executor(), [&, i]() -> boost::asio::awaitable<void> {
      ollama::ModelList listed = co_await probe.list();
      if (listed.ok() && listed.value().size() == 1) first_answers[i] = listed.value()[0];
      ++answered;
    }));
  }
  // Every asker is waiting on the one request.
  EXPECT_TRUE(wait_for([&] { return probe.askers_waiting() == kAskers && fetches.load() > 0; }, 60s))
      << probe.askers_waiting();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(answered.load(), 0);
  {
    std::lock_guard lock(mutex);
    answer_now = true;
  }
  wake.notify_all();
  EXPECT_TRUE(wait_for([&] { return answered.load() == kAskers; }, 60s));
  EXPECT_EQ(answered.load(), kAskers);
  EXPECT_EQ(fetches.load(), 1);
  for (const auto& answer : first_answers) EXPECT_EQ(answer, "m1");

  // Once it has answered, the next asker gets a fresh request.
  auto again = runtime.block_on([&] { return probe.list(); });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), std::vector<std::string>{"m2"});
  EXPECT_EQ(probe.requests_made(), 2u);
}

TEST(ModelListProbe, AFetchThatThrowsIsAFailedListing) {
  async::Runtime runtime(async::RuntimeOptions{1, 1});  // outlives the probe, as above
  ollama::ModelListProbe probe([]() -> ollama::ModelList { throw std::runtime_error("boom"); });
  auto listed = runtime.block_on([&] { return probe.list(); });
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message, "the model list request failed: boom");
}

// 200 views at once (status requests and channel greetings) against an
// Ollama that takes every request and never answers, with the blocking
// pool held by other work: every one of them waits on the one request the
// probe made. When that request fails (the server goes away; its limit is
// too long to matter here), each is told "unreachable", and the server was
// asked once.
TEST(KernelStatusRoute, TwoHundredAskersAndASilentOllamaShareOneRequest) {
  std::optional<FakeOllama> silent;
  silent.emplace(std::vector<std::string>{"--mode", "silent"});
  TempFolder root;
  ollama::OllamaOptions fake = quiet_ollama();
  fake.endpoint = silent->endpoint();
  fake.model_list_time_limit = std::chrono::minutes(10);
  KernelServer server(test_options(root.path(), std::move(fake)));
  BusyPool busy(server.runtime(), 2);  // the fixture's whole blocking pool

  constexpr int kStatusAskers = 160;
  constexpr int kGreetings = 40;
  constexpr auto kPatience = std::chrono::seconds(120);
  const std::string request = sorvani::testing::http_request(
      "GET", "/api/status", "Authorization: Bearer " + std::string(kToken) + "\r\n");
  const std::string unreachable = R"("ollama_models":[],"ollama_reachable":false})";
  std::atomic<int> answered{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < kStatusAskers; ++i) {
    askers.emplace_back([&] {
      sorvani::testing::HttpClient client(server.port(), kPatience);
      client.send(request);
      auto reply = client.read_reply();
      if (reply && reply->status == 200 && reply->body.ends_with(unreachable)) ++answered;
    });
  }
  for (int i = 0; i < kGreetings; ++i) {
    askers.emplace_back([&] {
      WsClient ws(server.port(), "/ws?token=" + std::string(kToken), kPatience);
      auto hello = ws.read();
      auto status = ws.read();
      if (hello && status && status->find(R"("ollama_reachable":false)") != std::string::npos) {
        ++answered;
      }
    });
  }
  ollama::ModelListProbe& probe = *server.state().subsystems.get<ollama::OllamaState>().models;
  const bool all_waiting =
      wait_for([&] { return probe.askers_waiting() == kStatusAskers + kGreetings && probe.requests_made() > 0; },
               kPatience);
  EXPECT_TRUE(all_waiting) << probe.askers_waiting() << " askers waiting";
  EXPECT_EQ(probe.requests_made(), 1u);
  silent.reset();  // the one request fails
  for (auto& asker : askers) asker.join();

  EXPECT_EQ(answered.load(), kStatusAskers + kGreetings);
  EXPECT_EQ(probe.requests_made(), 1u);
}

}  // namespace
}  // namespace sorvani::kernel::testing
