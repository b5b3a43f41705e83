#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/wait_node_internal.h"

namespace sorvani::async::detail {

namespace asio = boost::asio;

namespace {

class AsyncNode;

// Every async node is known to the execution context it resumes on, so that
// shutting that context down can drop the suspended coroutines while the
// context still exists, instead of leaving them in queues that outlive it.
struct NodeRegistry {
  std::mutex mutex;
  bool closed = false;
  std::unordered_set<AsyncNode*> live;
};

class RegistryService : public asio::detail::execution_context_service_base<RegistryService> {
 public:
  explicit RegistryService(asio::execution_context& context)
      : asio::detail::execution_context_service_base<RegistryService>(context),
        registry_(std::make_shared<NodeRegistry>()) {}

  const std::shared_ptr<NodeRegistry>& registry() const { return registry_; }

  void shutdown() override;

 private:
  std::shared_ptr<NodeRegistry> registry_;
};

// A suspended coroutine (or any asio completion handler) waiting for
// void(error_code).
class AsyncNode final : public WaitNode {
 public:
  using Handler = asio::any_completion_handler<void(error_code)>;

  AsyncNode(Handler handler, asio::any_io_executor executor)
      : handler_(std::move(handler)),
        work_(asio::prefer(executor, asio::execution::outstanding_work.tracked)),
        registry_(asio::use_service<RegistryService>(
                      asio::query(executor, asio::execution::context))
                      .registry()) {
    std::lock_guard lock(registry_->mutex);
    if (!registry_->closed) registry_->live.insert(this);
  }

  // A node dropped unfinished while its context still runs (the work it
  // waited for was dropped) ends its wait with operation_aborted rather than
  // silently destroying the waiting coroutine.
  ~AsyncNode() override {
    std::lock_guard lock(registry_->mutex);
    registry_->live.erase(this);
    if (registry_->closed) {
      abandon();
      return;
    }
    if (handler_) asio::post(work_, asio::append(std::move(handler_), asio::error::operation_aborted));
    work_ = {};
  }

  void finish(error_code ec) override {
    std::lock_guard lock(registry_->mutex);
    registry_->live.erase(this);
    if (registry_->closed) {
      abandon();
      return;
    }
    // Never resume inline: the finisher may be deep inside another
    // primitive's caller.
    if (handler_) asio::post(work_, asio::append(std::move(handler_), ec));
    // Released under the lock, so the context cannot shut down and go in
    // between.
    work_ = {};
  }

  // Called by the registry on shutdown, after it won try_claim().
  Handler take_handler() {
    work_ = {};
    return std::move(handler_);
  }

 private:
  // A node finished from another thread (a store's saving thread waking
  // its watchers) after its context shut down, when the context may be
  // destroyed already: releasing the executor's work, or destroying the
  // coroutine (which posts its unwinding to that executor), would touch
  // freed memory. Both are left alone; this happens only as a runtime ends.
  void abandon() {
    if (handler_) new Handler(std::move(handler_));
    if (work_) new asio::any_io_executor(std::move(work_));
  }

  Handler handler_;
  asio::any_io_executor work_;
  std::shared_ptr<NodeRegistry> registry_;
};

void RegistryService::shutdown() {
  std::vector<AsyncNode::Handler> dropped;
  {
    std::lock_guard lock(registry_->mutex);
    registry_->closed = true;
    for (AsyncNode* node : registry_->live)
      if (node->try_claim()) dropped.push_back(node->take_handler());
    registry_->live.clear();
  }
  // Destroying the handlers outside the lock: their destructors may touch
  // other primitives.
  dropped.clear();
}

// A plain thread parked until the node is finished.
class BlockingNode final : public WaitNode {
 public:
  void finish(error_code ec) override {
    std::lock_guard lock(mutex_);
    ec_ = ec;
    done_ = true;
    ready_.notify_all();
  }

  error_code wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    return ec_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  error_code ec_;
};

// Installed in the waiter's cancellation slot.
struct CancelWait {
  std::weak_ptr<WaitState> state;
  std::weak_ptr<WaitNode> node;

  void operator()(asio::cancellation_type) {
    auto s = state.lock();
    auto n = node.lock();
    if (s && n) s->cancel_wait(n);
  }
};

}  // namespace

asio::awaitable<void> WaitState::wait(EnqueueRef enqueue) {
  auto initiate = [state = shared_from_this(), enqueue](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto node = std::make_shared<AsyncNode>(std::move(handler), asio::any_io_executor(executor));
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state, node});
    bool ready;
    {
      std::lock_guard lock(state->mutex);
      ready = enqueue(NodePtr(node));
    }
    if (ready && node->try_claim()) node->finish({});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      initiate, asio::use_awaitable);
}

void WaitState::wait_blocking(EnqueueRef enqueue) {
  auto node = std::make_shared<BlockingNode>();
  bool ready;
  {
    std::lock_guard lock(mutex);
    ready = enqueue(NodePtr(node));
  }
  if (ready) return;
  node->wait();
}

void wake(NodePtr node) {
  if (node && node->try_claim()) node->finish({});
}

void wake_all(std::vector<NodePtr>& nodes) { finish_all(nodes); }

void finish_claimed(const NodePtr& node) {
  if (node) node->finish({});
}

}  // namespace sorvani::async::detail
