#include "base/async/runtime.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <pthread.h>
#include <spdlog/spdlog.h>

namespace sorvani::async {

namespace asio = boost::asio;

// An io_context whose pending work can be destroyed before the context
// itself is freed. Tasks of each of the runtime's two contexts can hold the
// other's executor (a strand of the main context inside a worker's task):
// destroying one context's tasks after the other was freed reached into
// freed memory, so both are emptied first.
class Context final : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void destroy_pending() { shutdown(); }
};

struct Runtime::Impl {
  std::unique_ptr<Context> io = std::make_unique<Context>();
  std::unique_ptr<Context> main = std::make_unique<Context>(1);
  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<asio::thread_pool> outside;
  std::unique_ptr<HeavyLane> heavy;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};
  bool shut_down = false;

  void start(RuntimeOptions options);
  void shutdown();
  // The contexts first: what their dropped handlers release may still post
  // to the pools.
  void free_all();
};

namespace {

// Runs handlers until the context is stopped; an exception escaping a
// handler is logged and the loop goes on.
void run_logged(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      spdlog::error("{}", error_from_exception("runtime handler", std::current_exception()).message);
    }
  }
}

}  // namespace

void Runtime::Impl::start(RuntimeOptions options) {
  size_t worker_threads = options.worker_threads;
  if (worker_threads == 0) worker_threads = std::max(1u, std::thread::hardware_concurrency());
  size_t blocking = options.blocking_threads == 0 ? kDefaultBlockingThreads
                                                  : options.blocking_threads;
  blocking = std::min(blocking, kMaxBlockingThreads);

  const size_t outside_threads = std::min(
      options.outside_threads == 0 ? kDefaultOutsideThreads : options.outside_threads,
      kMaxBlockingThreads);

  pool = std::make_unique<asio::thread_pool>(blocking);
  outside = std::make_unique<asio::thread_pool>(outside_threads);
  heavy = std::make_unique<HeavyLane>(std::move(options.heavy), &stopping);
  for (Context* context : {io.get(), main.get()}) {
    detail::link_pool(*context, detail::PoolKind::blocking, BlockingExecutor(*pool, &stopping));
    detail::link_pool(*context, detail::PoolKind::outside, BlockingExecutor(*outside, &stopping));
    detail::link_heavy_lane(*context, heavy.get());
  }
  work.emplace(io->get_executor());
  workers.reserve(worker_threads);
  for (size_t i = 0; i < worker_threads; ++i) {
    workers.emplace_back([this] {
      pthread_setname_np(pthread_self(), "sorvani-worker");
      run_logged(*io);
    });
  }
}

void Runtime::Impl::shutdown() {
  if (shut_down) return;
  stopping = true;
  work.reset();
  io->stop();
  main->stop();
  for (auto& worker : workers) worker.join();
  workers.clear();
  // Jobs already running on the pool end on their own; queued ones are
  // dropped.
  for (asio::thread_pool* p : {pool.get(), outside.get()}) {
    if (!p) continue;
    p->stop();
    p->join();
  }
  if (heavy) heavy->stop();
  // Destroying the contexts destroys the tasks still suspended in them;
  // both are emptied before either is freed (above).
  main->destroy_pending();
  io->destroy_pending();
  // The contexts themselves stay until the runtime ends. What outlives the
  // tasks (the studio's state, a session's task handles, a peer endpoint)
  // still holds strands of them and posts to them as it ends: into a
  // context that is shut down that is dropped at once, into a freed one it
  // reached freed memory (and hung on a lock that was no longer one).
  shut_down = true;
}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->start(options);
  } catch (...) {
    impl_->shutdown();  // joins the threads already started
    throw;
  }
}

Result<std::unique_ptr<Runtime>> Runtime::build(RuntimeOptions options) {
  try {
    return std::make_unique<Runtime>(options);
  } catch (const std::exception& e) {
    return Error("Failed building the Runtime", {e.what()});
  }
}

void Runtime::Impl::free_all() {
  shutdown();
  main.reset();
  io.reset();
  pool.reset();
  outside.reset();
  heavy.reset();
}

Runtime::~Runtime() { impl_->free_all(); }

asio::any_io_executor Runtime::executor() const { return impl_->io->get_executor(); }

BlockingExecutor Runtime::blocking_executor() const {
  return BlockingExecutor(*impl_->pool, &impl_->stopping);
}

BlockingExecutor Runtime::outside_executor() const {
  return BlockingExecutor(*impl_->outside, &impl_->stopping);
}

HeavyLane& Runtime::heavy_lane() const { return *impl_->heavy; }

size_t Runtime::worker_count() const { return impl_->workers.size(); }

Status Runtime::run_main(detail::TaskBody main) {
  std::optional<Status> outcome;
  asio::io_context& context = *impl_->main;
  // Work that an earlier call handed to the workers lets go of its hold on
  // this loop from a worker thread, sometimes only once that call has
  // returned; the loop then finds itself stopped with this call's coroutine
  // still under way. The guard keeps it from running out of work, and a stop
  // this call did not ask for is undone, until the coroutine has ended or
  // the runtime shuts down.
  auto hold = asio::make_work_guard(context);
  auto done = [&outcome, &context, &hold](std::exception_ptr e) {
    if (e) outcome.emplace(error_from_exception("main task", e));
    else outcome.emplace();
    hold.reset();
    context.stop();
  };
  context.restart();
  asio::co_spawn(context.get_executor(), std::move(main), std::move(done));
  run_logged(context);
  while (!outcome && !impl_->stopping) {
    context.restart();
    run_logged(context);
  }
  if (!outcome) return fail("main task failed: the runtime stopped before it finished");
  return std::move(*outcome);
}

void Runtime::shutdown() { impl_->shutdown(); }

}  // namespace sorvani::async
