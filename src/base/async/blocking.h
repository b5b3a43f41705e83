#pragma once
// Runs blocking work (file reads, decoding, analysis, renders) on the
// runtime's blocking pool and lets a coroutine await its outcome without
// holding a worker thread.
//
// The awaiting coroutine resumes on its own executor. An exception thrown by
// the job becomes the error of the returned Result ("blocking job failed:
// ..."). If the awaiting coroutine is cancelled (its task aborted, or it lost
// a race), it stops waiting at once with operation_aborted; the job itself is
// not interrupted: it runs to its end and its result is dropped.

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/job_result.h"
#include "base/async/unique_function.h"

namespace boost::asio {
class execution_context;
class thread_pool;
}  // namespace boost::asio

namespace sorvani::async {

// A handle on a runtime's blocking pool, valid while the runtime lives.
// `stopping`, when given, is the runtime's flag that it is shutting down.
class BlockingExecutor {
 public:
  explicit BlockingExecutor(boost::asio::thread_pool& pool,
                            const std::atomic<bool>* stopping = nullptr)
      : pool_(&pool), stopping_(stopping) {}

  // Queues `job`; a job still queued when the pool stops is dropped unrun.
  void post(detail::UniqueFunction<void()> job) const;

  bool operator==(const BlockingExecutor&) const = default;

 private:
  boost::asio::thread_pool* pool_;
  const std::atomic<bool>* stopping_;
};

// Inside a job on a runtime's blocking pool: whether that runtime is
// shutting down, so a job that waits on the outside (a long request) can
// give up rather than hold the shutdown until its own limit. False outside
// such a job.
bool runtime_stopping();

namespace detail {

// Queues `job` on `pool` now and returns the wait for its end (compiled once
// in blocking.cpp). `job` must not throw.
boost::asio::awaitable<void> run_blocking(BlockingExecutor pool, UniqueFunction<void()> job);

// The runtime's pools: the blocking pool, and the one for calls that wait
// on other servers.
enum class PoolKind { blocking, outside };

// That pool of the runtime that runs the calling coroutine; none outside a
// Runtime.
boost::asio::awaitable<std::optional<BlockingExecutor>> current_pool(PoolKind kind);
inline boost::asio::awaitable<std::optional<BlockingExecutor>> current_blocking_pool() {
  return current_pool(PoolKind::blocking);
}

// Links an execution context to a pool of its runtime, so a coroutine can
// find the pool from its own executor.
void link_pool(boost::asio::execution_context& context, PoolKind kind, BlockingExecutor pool);
inline void link_blocking_pool(boost::asio::execution_context& context, BlockingExecutor pool) {
  link_pool(context, PoolKind::blocking, pool);
}

}  // namespace detail

template <class F>
using BlockingResult = JobResult<std::invoke_result_t<F&>>;

namespace detail {

// The waits behind spawn_blocking: coroutines compiled once per result
// type, not once per job's callable. `job` fills `result`.
template <class R>
boost::asio::awaitable<R> await_blocking(BlockingExecutor pool,
                                         std::shared_ptr<std::optional<R>> result,
                                         UniqueFunction<void()> job) {
  co_await run_blocking(pool, std::move(job));
  co_return std::move(**result);
}

template <class R>
boost::asio::awaitable<R> await_blocking_here(std::shared_ptr<std::optional<R>> result,
                                              UniqueFunction<void()> job,
                                              PoolKind kind = PoolKind::blocking) {
  std::optional<BlockingExecutor> pool = co_await current_pool(kind);
  if (!pool) co_return fail(ErrorKind::internal, "blocking job failed: no blocking pool on this executor");
  co_await run_blocking(*pool, std::move(job));
  co_return std::move(**result);
}

// The job that runs `fn` and keeps its outcome in `result`, which it shares
// with the wait (a cancelled wait may end before the job).
template <class F>
UniqueFunction<void()> blocking_job(std::shared_ptr<std::optional<BlockingResult<F>>> result,
                                    F fn) {
  return [result = std::move(result), fn = std::move(fn)]() mutable {
    result->emplace(run_catching(fn, "blocking job"));
  };
}

}  // namespace detail

// Nothing runs until the returned awaitable is awaited.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_blocking(BlockingExecutor pool, F fn) {
  auto result = std::make_shared<std::optional<BlockingResult<F>>>();
  auto job = detail::blocking_job(result, std::move(fn));
  return detail::await_blocking(pool, std::move(result), std::move(job));
}

// The same, on the blocking pool of the runtime that runs the calling
// coroutine. Outside a Runtime there is no pool and the result is an error.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_blocking(F fn) {
  auto result = std::make_shared<std::optional<BlockingResult<F>>>();
  auto job = detail::blocking_job(result, std::move(fn));
  return detail::await_blocking_here(std::move(result), std::move(job));
}

// The same for a call that mostly waits on another server (a model, a
// provider, a peer): on the runtime's pool for such calls, so that however
// long they wait, they never hold the blocking pool that file and audio
// work use.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_outside_call(F fn) {
  auto result = std::make_shared<std::optional<BlockingResult<F>>>();
  auto job = detail::blocking_job(result, std::move(fn));
  return detail::await_blocking_here(std::move(result), std::move(job), detail::PoolKind::outside);
}

}  // namespace sorvani::async
