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

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/job_result.h"
#include "base/async/wait_node.h"

namespace sorvani::async {

using BlockingExecutor = boost::asio::thread_pool::executor_type;

namespace detail {

template <class R>
struct BlockingJobState {
  std::mutex mutex;
  std::optional<R> result;
  NodePtr waiter;

  void cancel_wait(const NodePtr& node) {
    {
      std::lock_guard lock(mutex);
      if (!node->try_claim()) return;
      waiter.reset();
    }
    node->finish(asio::error::operation_aborted);
  }
};

// Links an execution context to the blocking pool of its runtime, so a
// coroutine can find the pool from its own executor.
class BlockingPoolLink
    : public asio::detail::execution_context_service_base<BlockingPoolLink> {
 public:
  explicit BlockingPoolLink(asio::execution_context& context)
      : asio::detail::execution_context_service_base<BlockingPoolLink>(context) {}
  void shutdown() override {}

  std::optional<BlockingExecutor> pool;
};

}  // namespace detail

template <class F>
using BlockingResult = JobResult<std::invoke_result_t<F&>>;

template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_blocking(BlockingExecutor pool, F fn) {
  using R = BlockingResult<F>;
  auto state = std::make_shared<detail::BlockingJobState<R>>();
  boost::asio::post(pool, [state, fn = std::move(fn)]() mutable {
    R result = run_catching(fn, "blocking job");
    detail::NodePtr waiter;
    {
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(result));
      waiter = std::move(state->waiter);
    }
    if (waiter && waiter->try_claim()) waiter->finish({});
  });
  co_await detail::async_wait(
      state,
      [](auto& s, detail::NodePtr node) {
        if (s.result) return true;
        s.waiter = std::move(node);
        return false;
      },
      boost::asio::use_awaitable);
  std::lock_guard lock(state->mutex);
  co_return std::move(*state->result);
}

// The same, on the blocking pool of the runtime that runs the calling
// coroutine. Outside a Runtime there is no pool and the result is an error.
template <class F>
boost::asio::awaitable<BlockingResult<F>> spawn_blocking(F fn) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  if (boost::asio::has_service<detail::BlockingPoolLink>(context)) {
    auto& link = boost::asio::use_service<detail::BlockingPoolLink>(context);
    if (link.pool) co_return co_await spawn_blocking(*link.pool, std::move(fn));
  }
  co_return fail("blocking job failed: no blocking pool on this executor");
}

}  // namespace sorvani::async
