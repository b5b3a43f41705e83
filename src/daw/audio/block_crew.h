#pragma once
// Worker threads that take their share of each block while the thread that
// reads the audio reads the next one: the one crew of the studio's audio
// work (renders, the set render and the live mixer, measurement, analysis,
// stem reading, example matches), sized by one rule (`crew_size`). Blocks
// stay in order: the reader hands a block out with `start`, works
// meanwhile, and collects it with `finish` before handing out the next, so
// each worker sees the blocks one after the other, as one thread would,
// and what the workers add up comes out the same for any number of them.
// The crew is started once and reused for every block, so a long file
// costs no thread start-ups.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error/error.h"

namespace sorvani::audio {

// The most workers any crew starts: past this, blocks are too small a share.
inline constexpr std::size_t kMostCrewWorkers = 16;

// The one sizing rule of the studio's crews: `asked` workers, or with 0
// one for each processor this process may run on (its CPU affinity, so a
// studio pinned to two cores starts two); never more than kMostCrewWorkers
// and never none.
std::size_t crew_size(std::size_t asked = 0);

class BlockCrew {
 public:
  // Starts up to `workers` threads; fewer (even none) when the system gives
  // no more. Check `size`. With `keep_awake`, a worker that has done its
  // round keeps looking for the next one that long (yielding its core to
  // anything else that would run there) before it sleeps, and so does
  // `finish` for the workers: for rounds that follow each other within
  // a millisecond or so, where waking a sleeping thread would cost more
  // than a round's work.
  explicit BlockCrew(std::size_t workers, std::chrono::microseconds keep_awake = {});
  ~BlockCrew();
  BlockCrew(const BlockCrew&) = delete;
  BlockCrew& operator=(const BlockCrew&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Runs `job(worker)` on every worker, for worker 0 to size() - 1. The
  // job's captures must stay valid until `finish`.
  void start(std::function<void(std::size_t)> job);
  // Waits for every worker's job. When one of them threw, fails with the
  // text of the first exception caught in this round.
  Status finish();
  // `start` and `finish` in one step.
  Status run(std::function<void(std::size_t)> job);

  // Starts tasks that have nothing to do with one another: task i on
  // worker i mod size(), in order. A crew without threads runs them here,
  // at once. Collect them with `finish`.
  void start_tasks(std::vector<std::function<void()>> tasks);

 private:
  void work(std::size_t worker);

  std::vector<std::thread> threads_;
  std::chrono::microseconds keep_awake_;
  std::mutex mutex_;
  std::condition_variable started_, done_;
  std::function<void(std::size_t)> job_;
  // Changed under the mutex; read without it while keeping awake.
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  std::optional<std::string> failure_;
};

// Waits for the crew's round when it goes out of scope, however the scope
// is left. Declared after everything the round's jobs touch, it keeps
// those alive until the jobs are done.
class RoundGuard {
 public:
  explicit RoundGuard(BlockCrew& crew) : crew_(crew) {}
  ~RoundGuard() { (void)crew_.finish(); }
  RoundGuard(const RoundGuard&) = delete;
  RoundGuard& operator=(const RoundGuard&) = delete;

 private:
  BlockCrew& crew_;
};

}  // namespace sorvani::audio
