#pragma once
// The waiting room shared by every async primitive of this folder.
//
// A coroutine that cannot go on (a lock is taken, a channel is empty) leaves a
// WaitNode in the primitive's queue and suspends. Whoever makes progress
// possible claims the node and finishes it, which resumes the coroutine on its
// own executor. A node is finished exactly once: by the primitive (success),
// by a cancellation (operation_aborted) or, when its execution context shuts
// down first, not at all (its handler is destroyed unrun, which unwinds the
// coroutine through its executor).
//
// Threads that are not part of a runtime (the blocking pool, operating-system
// threads) wait with a BlockingNode instead.

#include <atomic>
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
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>

namespace sorvani::async::detail {

namespace asio = boost::asio;
using boost::system::error_code;

class WaitNode {
 public:
  virtual ~WaitNode() = default;

  // True for exactly one caller: the one that may finish the node.
  bool try_claim() { return !claimed_.exchange(true, std::memory_order_acq_rel); }

  // Resumes the waiter with `ec`. Only the winner of try_claim() calls it,
  // and never while holding a primitive's lock.
  virtual void finish(error_code ec) = 0;

 private:
  std::atomic<bool> claimed_{false};
};

using NodePtr = std::shared_ptr<WaitNode>;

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
    if (handler_ && !registry_->closed)
      asio::post(work_, asio::append(std::move(handler_), asio::error::operation_aborted));
  }

  void finish(error_code ec) override {
    Handler dropped;
    asio::any_io_executor work;
    {
      std::lock_guard lock(registry_->mutex);
      registry_->live.erase(this);
      work = std::move(work_);
      if (registry_->closed) {
        dropped = std::move(handler_);
      } else if (handler_) {
        // Never resume inline: the finisher may be deep inside another
        // primitive's caller.
        asio::post(work, asio::append(std::move(handler_), ec));
      }
    }
  }

  // Called by the registry on shutdown, after it won try_claim().
  Handler take_handler() { work_ = {}; return std::move(handler_); }

 private:
  Handler handler_;
  asio::any_io_executor work_;
  std::shared_ptr<NodeRegistry> registry_;
};

inline void RegistryService::shutdown() {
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

// Claims and finishes each node; nodes already claimed elsewhere are skipped.
inline void finish_all(std::vector<NodePtr>& nodes, error_code ec = {}) {
  for (auto& node : nodes)
    if (node->try_claim()) node->finish(ec);
  nodes.clear();
}

// Takes every node out of `queue` under `mutex` and finishes them once the
// lock is released.
inline void wake_queue(std::mutex& mutex, std::vector<NodePtr>& queue) {
  std::vector<NodePtr> woken;
  {
    std::lock_guard lock(mutex);
    woken.swap(queue);
  }
  finish_all(woken);
}

// Installed in the waiter's cancellation slot. State::cancel_wait(node) must
// claim the node under the primitive's lock, take it out of its queue and
// finish it with operation_aborted.
template <class State>
struct CancelWait {
  std::weak_ptr<State> state;
  std::weak_ptr<WaitNode> node;

  void operator()(asio::cancellation_type) {
    auto s = state.lock();
    auto n = node.lock();
    if (s && n) s->cancel_wait(n);
  }
};

// Suspends until the primitive finishes the node. `enqueue(State&, NodePtr)`
// runs under the primitive's lock; it either takes what the caller waits for
// at once and returns true, or keeps the node in a queue and returns false.
// Completes with operation_aborted when cancelled; cancellation never loses
// what the primitive hands over, because a node that was granted something
// has already been claimed.
template <class State, class Enqueue, class Token>
auto async_wait(std::shared_ptr<State> state, Enqueue enqueue, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [state = std::move(state), enqueue = std::move(enqueue)](auto handler) mutable {
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto node = std::make_shared<AsyncNode>(std::move(handler),
                                                asio::any_io_executor(executor));
        if (slot.is_connected())
          slot.template emplace<CancelWait<State>>(CancelWait<State>{state, node});
        bool ready;
        {
          std::lock_guard lock(state->mutex);
          ready = enqueue(*state, NodePtr(node));
        }
        if (ready && node->try_claim()) node->finish({});
      },
      token);
}

// The same wait for a thread outside any runtime. Must not be called on a
// runtime worker: it parks the thread until another one makes progress.
template <class State, class Enqueue>
void blocking_wait(State& state, Enqueue enqueue) {
  auto node = std::make_shared<BlockingNode>();
  bool ready;
  {
    std::lock_guard lock(state.mutex);
    ready = enqueue(state, NodePtr(node));
  }
  if (ready) return;
  node->wait();
}

// Removes `node` from a queue of NodePtr or of structs with a `node` member.
template <class Queue>
void erase_node(Queue& queue, const NodePtr& node) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if constexpr (requires { it->node; }) {
      if (it->node == node) { queue.erase(it); return; }
    } else {
      if (*it == node) { queue.erase(it); return; }
    }
  }
}

// The cancel_wait of a primitive whose waiters stand in one queue guarded by
// `mutex`: claims the node, takes it out of the queue and ends its wait with
// operation_aborted (after unlocking, as finish() requires).
template <class Queue>
void cancel_queued(std::mutex& mutex, Queue& queue, const NodePtr& node) {
  {
    std::lock_guard lock(mutex);
    if (!node->try_claim()) return;
    erase_node(queue, node);
  }
  node->finish(asio::error::operation_aborted);
}

}  // namespace sorvani::async::detail
