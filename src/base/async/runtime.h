#pragma once
// The process's asynchronous runtime: worker threads that run the tasks, a
// separate pool for blocking work, one for calls that wait on other servers
// (spawn_outside_call), the lane for heavy work (heavy.h), and the calling
// thread, which drives the main coroutine given to block_on().
//
// Worker threads never die of an exception: one that escapes a handler is
// logged and the thread goes on. Shutting down stops the workers, drops the
// tasks that have not finished (their coroutines unwind, releasing what they
// hold), lets blocking jobs that already started run to their end, and
// joins every thread the runtime started. The contexts and pools are freed
// only when the Runtime itself ends: until then whatever outlives the tasks
// may still post to them (its posts are dropped).

#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/heavy.h"
#include "base/async/job_result.h"
#include "base/async/task.h"

namespace sorvani::async {

struct RuntimeOptions {
  size_t worker_threads = 0;    // 0: one per logical processor
  size_t blocking_threads = 0;  // 0: kDefaultBlockingThreads
  size_t outside_threads = 0;   // 0: kDefaultOutsideThreads
  HeavyLaneOptions heavy = {};
};

inline constexpr size_t kDefaultBlockingThreads = 64;
inline constexpr size_t kMaxBlockingThreads = 512;
// Calls out are capped where they are made (per provider); the pool only
// has to hold every call the caps let through at once.
inline constexpr size_t kDefaultOutsideThreads = 32;

namespace detail {

// Runs `main` and stores what it returns in `outcome`. One coroutine per
// result type, not per caller's callable: `main` comes type-erased.
template <class T>
boost::asio::awaitable<void> run_into(UniqueFunction<boost::asio::awaitable<T>()>& main,
                                      std::optional<JobResult<T>>& outcome) {
  T value = co_await main();
  outcome.emplace(std::move(value));
}

}  // namespace detail

class Runtime {
 public:
  // Throws std::system_error when a thread cannot be started; build() gives
  // that failure as an error value instead.
  explicit Runtime(RuntimeOptions options = {});
  // "Failed building the Runtime", caused by the system's reason.
  static Result<std::unique_ptr<Runtime>> build(RuntimeOptions options = {});

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Where tasks run: spawn_task(runtime.executor(), ...).
  boost::asio::any_io_executor executor() const;
  BlockingExecutor blocking_executor() const;
  BlockingExecutor outside_executor() const;
  HeavyLane& heavy_lane() const;
  size_t worker_count() const;

  // Runs the coroutine that `main` returns on the calling thread until it
  // has finished, and returns its outcome as a JobResult (an exception it
  // throws becomes "main task failed: ..."). Work it awaits on the workers
  // or the pool runs there; blocking calls it makes hold only this thread.
  template <class F>
  auto block_on(F main) -> JobResult<typename std::invoke_result_t<F&>::value_type>;

  // Stops everything as described above; called by the destructor.
  void shutdown();

 private:
  struct Impl;

  // Runs `main` to its end on the calling thread; an error when it threw or
  // the runtime stopped first.
  Status run_main(detail::TaskBody main);

  std::unique_ptr<Impl> impl_;
};

template <class F>
auto Runtime::block_on(F main) -> JobResult<typename std::invoke_result_t<F&>::value_type> {
  using T = typename std::invoke_result_t<F&>::value_type;
  // `main` lives on this frame until run_main has returned. Only the small
  // holders below depend on F: the coroutines are compiled once per T.
  auto call = [&main] { return main(); };
  if constexpr (std::is_void_v<T>) {
    return run_main(detail::TaskBody(std::move(call)));
  } else {
    std::optional<JobResult<T>> outcome;
    detail::UniqueFunction<boost::asio::awaitable<T>()> body(std::move(call));
    auto run = [&body, &outcome] { return detail::run_into<T>(body, outcome); };
    Status ran = run_main(detail::TaskBody(std::move(run)));
    if (!ran.ok()) return std::move(ran).error();
    return std::move(*outcome);
  }
}

}  // namespace sorvani::async
