#include "base/async/runtime.h"

#include <algorithm>

#include <pthread.h>
#include <spdlog/spdlog.h>

namespace sorvani::async {

namespace asio = boost::asio;

namespace {

void link_blocking_pool(asio::io_context& context, BlockingExecutor pool) {
  asio::use_service<detail::BlockingPoolLink>(context).pool = pool;
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : io_(std::make_unique<asio::io_context>()),
      main_(std::make_unique<asio::io_context>(1)) {
  try {
    start(options);
  } catch (...) {
    shutdown();  // joins the threads already started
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

void Runtime::start(RuntimeOptions options) {
  size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  size_t blocking = options.blocking_threads == 0 ? kDefaultBlockingThreads
                                                  : options.blocking_threads;
  blocking = std::min(blocking, kMaxBlockingThreads);

  pool_ = std::make_unique<asio::thread_pool>(blocking);
  link_blocking_pool(*io_, pool_->get_executor());
  link_blocking_pool(*main_, pool_->get_executor());
  work_.emplace(io_->get_executor());
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "sorvani-worker");
      run_logged(*io_);
    });
  }
}


Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return io_->get_executor(); }

BlockingExecutor Runtime::blocking_executor() const { return pool_->get_executor(); }

// Runs handlers until the context is stopped; an exception escaping a
// handler is logged and the loop goes on.
void Runtime::run_logged(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      spdlog::error("{}", error_from_exception("runtime handler", std::current_exception()).message);
    }
  }
}

void Runtime::run_main_loop() { run_logged(*main_); }

void Runtime::shutdown() {
  if (!io_) return;
  work_.reset();
  io_->stop();
  main_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  // Jobs already running on the pool end on their own; queued ones are
  // dropped.
  if (pool_) {
    pool_->stop();
    pool_->join();
  }
  // Destroying the contexts destroys the tasks still suspended in them.
  main_.reset();
  io_.reset();
  pool_.reset();
}

}  // namespace sorvani::async
