/*
 * Runs rounds of work on a fixed set of threads. A round begins when start stores the job and
 * raises the generation number; each worker notices the new number, runs the job once and counts
 * itself out of pending_, and finish waits for that count to reach zero. The mutex guards the job,
 * the counters and the failure text, while the atomics also allow polling without it. Every start
 * must be followed by finish before the next one, since workers use the stored job without holding
 * the lock.
 */
#include "daw/audio/block_crew.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace sorvani::audio {

std::size_t crew_size(std::size_t asked) {
  if (asked == 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int counted = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    // Used when the affinity cannot be read; it may itself return 0, which the clamp below raises
    // to 1.
    asked = counted > 0 ? static_cast<std::size_t>(counted) : std::thread::hardware_concurrency();
  }
  return std::clamp<std::size_t>(asked, 1, kMostCrewWorkers);
}

namespace {

// Polls `done` until it holds or `keep_awake` has passed, giving the core
// to any other thread that is ready to run there meanwhile. Whether it
// held in the end.
template <class Done>
bool keep_awake_until(std::chrono::microseconds keep_awake, Done done) {
  if (keep_awake.count() <= 0) return done();
  const auto until = std::chrono::steady_clock::now() + keep_awake;
  for (;;) {
    // The clock is read only once per 64 polls, to keep the polling cheap.
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      std::this_thread::yield();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

BlockCrew::BlockCrew(std::size_t workers, std::chrono::microseconds keep_awake) : keep_awake_(keep_awake) {
  threads_.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      break;  // the crew works with the threads it got
    }
  }
}

BlockCrew::~BlockCrew() {
  {
    // The flag is set under the mutex so that a worker between its check and its sleep cannot miss
    // the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BlockCrew::start(std::function<void(std::size_t)> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    pending_ = threads_.size();
    failure_.reset();
    ++generation_;
  }
  started_.notify_all();
}

Status BlockCrew::finish() {
  // Polling only shortens the wait; its result is ignored, and the condition below decides.
  keep_awake_until(keep_awake_, [this] { return pending_.load(std::memory_order_acquire) == 0; });
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  if (failure_) return fail(*failure_);
  return ok_status();
}

Status BlockCrew::run(std::function<void(std::size_t)> job) {
  start(std::move(job));
  return finish();
}

void BlockCrew::start_tasks(std::vector<std::function<void()>> tasks) {
  // Without threads, pending_ stays 0 and finish returns at once with the failure stored here.
  if (threads_.empty()) {
    std::optional<std::string> failed;
    for (const auto& task : tasks) {
      try {
        task();
      } catch (const std::exception& e) {
        if (!failed) failed = e.what();
      } catch (...) {
        if (!failed) failed = "unknown exception";
      }
    }
    std::lock_guard lock(mutex_);
    failure_ = std::move(failed);
    return;
  }
  const std::size_t workers = threads_.size();
  start([tasks = std::move(tasks), workers](std::size_t worker) {
    // With 3 workers and 7 tasks, worker 1 runs tasks 1 and 4.
    for (std::size_t i = worker; i < tasks.size(); i += workers) tasks[i]();
  });
}

void BlockCrew::work(std::size_t worker) {
  // Generations start at 0 as well, so a thread that gets going only after the first start still
  // sees 1 and joins that round.
  std::uint64_t seen = 0;
  for (;;) {
    keep_awake_until(keep_awake_, [&] {
      return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
    });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::function<void(std::size_t)>* job = &job_;
    lock.unlock();
    std::optional<std::string> failed;
    try {
      (*job)(worker);
    } catch (const std::exception& e) {
      failed = e.what();  // the reading thread learns of it from `finish`
    } catch (...) {
      failed = "unknown exception";
    }
    lock.lock();
    if (failed && !failure_) failure_ = std::move(failed);
    // Counted down under the mutex, after the failure is stored, so finish sees the failure once
    // the count is zero.
    if (--pending_ == 0) done_.notify_one();
  }
}

}  // namespace sorvani::audio
