#pragma once
// The process's asynchronous runtime: worker threads that run the tasks, a
// separate pool for blocking work, and the calling thread, which drives the
// main coroutine given to block_on().
//
// Worker threads never die of an exception: one that escapes a handler is
// logged and the thread goes on. Shutting down stops the workers, drops the
// tasks that have not finished (their coroutines unwind, releasing what they
// hold), lets blocking jobs that already started run to their end, and
// joins every thread the runtime started.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/async/blocking.h"
#include "base/async/job_result.h"

namespace sorvani::async {

struct RuntimeOptions {
  size_t worker_threads = 0;    // 0: one per logical processor
  size_t blocking_threads = 0;  // 0: kDefaultBlockingThreads
};

inline constexpr size_t kDefaultBlockingThreads = 64;
inline constexpr size_t kMaxBlockingThreads = 512;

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
  size_t worker_count() const { return workers_.size(); }

  // Runs the coroutine that `main` returns on the calling thread until it
  // has finished, and returns its outcome as a JobResult (an exception it
  // throws becomes "main task failed: ..."). Work it awaits on the workers
  // or the pool runs there; blocking calls it makes hold only this thread.
  template <class F>
  auto block_on(F main) -> JobResult<typename std::invoke_result_t<F&>::value_type>;

  // Stops everything as described above; called by the destructor.
  void shutdown();

 private:
  void start(RuntimeOptions options);
  void run_main_loop();
  static void run_logged(boost::asio::io_context& context);

  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::io_context> main_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

template <class F>
auto Runtime::block_on(F main) -> JobResult<typename std::invoke_result_t<F&>::value_type> {
  using T = typename std::invoke_result_t<F&>::value_type;
  std::optional<JobResult<T>> outcome;
  auto done = [this, &outcome](std::exception_ptr e, auto&&... value) {
    if (e) outcome.emplace(error_from_exception("main task", e));
    else if constexpr (sizeof...(value) == 0) outcome.emplace(Status{});
    else outcome.emplace(JobResult<T>(std::move(value)...));
    main_->stop();
  };
  main_->restart();
  boost::asio::co_spawn(main_->get_executor(), std::move(main), std::move(done));
  run_main_loop();
  if (!outcome) return fail("main task failed: the runtime stopped before it finished");
  return std::move(*outcome);
}

}  // namespace sorvani::async
