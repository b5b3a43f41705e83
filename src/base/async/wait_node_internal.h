#pragma once
// The nodes behind the waiting room of wait_core.h and the queue helpers the
// primitives' cores share. Included only by this folder's .cpp files.
//
// A node is finished exactly once: by the primitive (success), by a
// cancellation (operation_aborted) or, when its execution context shuts down
// first, not at all (its handler is destroyed unrun, which unwinds the
// coroutine through its executor).

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/wait_core.h"

namespace sorvani::async::detail {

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
  node->finish(boost::asio::error::operation_aborted);
}

}  // namespace sorvani::async::detail
