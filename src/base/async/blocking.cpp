#include "base/async/blocking.h"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/async/wait_node_internal.h"

namespace sorvani::async {

namespace asio = boost::asio;

namespace {
// The stopping flag of the runtime whose pool runs this thread's job.
thread_local const std::atomic<bool>* t_runtime_stopping = nullptr;
}  // namespace

void BlockingExecutor::post(detail::UniqueFunction<void()> job) const {
  if (!stopping_) {
    asio::post(*pool_, std::move(job));
    return;
  }
  asio::post(*pool_, [stopping = stopping_, job = std::move(job)]() mutable {
    t_runtime_stopping = stopping;
    job();
    t_runtime_stopping = nullptr;
  });
}

bool runtime_stopping() { return t_runtime_stopping && t_runtime_stopping->load(); }

namespace detail {

namespace {

// One job's end and the coroutine waiting for it.
class BlockingJobState : public WaitState {
 public:
  // Under `mutex`.
  bool done = false;
  NodePtr waiter;

  // Holds the state for as long as the wait lasts: the job may have ended,
  // and let go of its share, before the wait begins.
  static asio::awaitable<void> wait_done(std::shared_ptr<BlockingJobState> self) {
    auto enqueue = [&self](NodePtr node) {
      if (self->done) return true;
      self->waiter = std::move(node);
      return false;
    };
    co_await self->wait(enqueue);
  }

  void cancel_wait(const NodePtr& node) override {
    {
      std::lock_guard lock(mutex);
      if (!node->try_claim()) return;
      waiter.reset();
    }
    node->finish(asio::error::operation_aborted);
  }
};

// Links a context to its runtime's blocking pool.
class BlockingPoolLink : public asio::detail::execution_context_service_base<BlockingPoolLink> {
 public:
  explicit BlockingPoolLink(asio::execution_context& context)
      : asio::detail::execution_context_service_base<BlockingPoolLink>(context) {}
  void shutdown() override {}

  std::optional<BlockingExecutor> blocking;
  std::optional<BlockingExecutor> outside;

  std::optional<BlockingExecutor>& of(PoolKind kind) {
    return kind == PoolKind::outside ? outside : blocking;
  }
};

}  // namespace

asio::awaitable<void> run_blocking(BlockingExecutor pool, UniqueFunction<void()> job) {
  auto state = std::make_shared<BlockingJobState>();
  pool.post([state, job = std::move(job)]() mutable {
    job();
    NodePtr waiter;
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      waiter = std::move(state->waiter);
    }
    wake(std::move(waiter));
  });
  return BlockingJobState::wait_done(std::move(state));
}

asio::awaitable<std::optional<BlockingExecutor>> current_pool(PoolKind kind) {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<BlockingPoolLink>(context)) co_return std::nullopt;
  co_return asio::use_service<BlockingPoolLink>(context).of(kind);
}

void link_pool(asio::execution_context& context, PoolKind kind, BlockingExecutor pool) {
  asio::use_service<BlockingPoolLink>(context).of(kind) = pool;
}

}  // namespace detail

}  // namespace sorvani::async
