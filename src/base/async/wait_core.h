#pragma once
// The waiting room shared by every async primitive of this folder, seen from
// the primitives' headers.
//
// A coroutine that cannot go on (a lock is taken, a channel is empty) leaves
// a node in its primitive's queue and suspends; whoever makes progress
// possible finishes the node, which resumes the coroutine on its own
// executor. The machinery behind this (completion handlers, cancellation
// slots, the per-context registry that drops suspended coroutines on
// shutdown) is compiled once, in wait_core.cpp; the primitives' headers see
// only the state base below and an opaque node pointer, so a file that uses
// a Mutex<T> or a watch does not instantiate Asio's composed operations.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace sorvani::async::detail {

class WaitNode;
using NodePtr = std::shared_ptr<WaitNode>;

// Called under the primitive's lock with the caller's node: takes what the
// caller waits for at once and returns true, or keeps the node in a queue
// and returns false. Refers to a named callable that outlives the wait.
class EnqueueRef {
 public:
  template <class F>
  EnqueueRef(F& f)  // NOLINT: converts like a function reference
      : object_(&f), call_([](void* o, NodePtr node) { return (*static_cast<F*>(o))(std::move(node)); }) {}

  bool operator()(NodePtr node) const { return call_(object_, std::move(node)); }

 private:
  void* object_;
  bool (*call_)(void*, NodePtr);
};

// The base of every primitive's shared state: the lock that guards it, the
// two ways of waiting, and how a cancelled waiter is withdrawn. Always owned
// by a std::shared_ptr (cancellation reaches it through a weak pointer).
class WaitState : public std::enable_shared_from_this<WaitState> {
 public:
  WaitState() = default;
  WaitState(const WaitState&) = delete;
  WaitState& operator=(const WaitState&) = delete;
  virtual ~WaitState() = default;

  std::mutex mutex;

  // Claims `node` under `mutex`, takes it out of its queue and finishes it
  // with operation_aborted (after unlocking). Does nothing to a node that is
  // already claimed: it was granted what it waited for.
  virtual void cancel_wait(const NodePtr& node) = 0;

 protected:
  // Suspends until the node that `enqueue` queued is finished; throws
  // operation_aborted when the waiting coroutine is cancelled. Cancellation
  // never loses what the primitive hands over, because a node that was
  // granted something has already been claimed.
  boost::asio::awaitable<void> wait(EnqueueRef enqueue);

  // The same wait for a thread outside any runtime. Must not be called on a
  // runtime worker: it parks the thread until another one makes progress.
  void wait_blocking(EnqueueRef enqueue);
};

// Finishes a node taken out of a queue unclaimed, unless someone else (a
// cancellation) claimed it first. Never call it under a primitive's lock.
void wake(NodePtr node);

// wake() for each node, emptying `nodes`.
void wake_all(std::vector<NodePtr>& nodes);

// Finishes a node that its taker already claimed. Outside the lock.
void finish_claimed(const NodePtr& node);

}  // namespace sorvani::async::detail
